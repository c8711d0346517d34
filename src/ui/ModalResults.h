#pragma once
// The modal results of every dialog of the program, with the values the
// callers compare against. A dialog ends with QDialog::done(result), so
// exec() returns exactly one of these; QDialog's own Rejected (0) never
// reaches a caller (see ModalForm.h). A question counts as answered Yes only
// on mrYes.

inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
