#pragma once
// CommandQueue: the main window's commands (takes, stops, "Logo Off", the
// effects of the operator's answers, the close), carried out one at a time
// on the user-interface thread, in arrival order (LogoForm.h). Its boxes
// have a queue of their own (BoxQueue.h).
//
// The rule:
// - Runs at once: a command that comes while none runs and none waits.
// - Waits: a command that comes while another runs, or while others wait.
//   It runs from the event loop once the one before it has ended, so it
//   waits exactly as long as the commands before it run by themselves. A
//   command ends when its own work is done (the main window's: a take when
//   its Play has returned, after the decode of a logo not kept in memory
//   and after the stop and 400 ms pause when another logo ran; a stop when
//   the play's end has run; "Logo Off" after its stop, pause and fades; the
//   close after its stop and pause), never on an answer from a person: a
//   box is no command.
// - Messages keep their place: a command that blocks the thread (a pause, a
//   fade, a stop) holds back the event loop, and what arrives meanwhile is
//   delivered after it. So after every command the queue goes on from the
//   event loop, and a command of Origin::Message that comes before that
//   waits as well: it queues up with the others that came meanwhile.
// - "Logo Off" (Kind::LogoOff) that has to wait drops every take
//   (Kind::Take) still waiting before it, with one log line giving how
//   many: it fades every layer out anyway. Stops, other commands and
//   whatever comes after it keep their order.
// - A command that throws is logged ("<what> failed: <why>", its one
//   line), OnFailure mends what it left, and it counts as ended.
//
// Threads: user-interface thread only; no lock.

#include <deque>
#include <functional>

#include <QObject>
#include <QString>

class CommandQueue {
public:
    enum class Kind { Take, LogoOff, Other };
    enum class Origin { Operator, Message };
    // A command's work; it calls finished once, when it has ended (now or
    // from a later event).
    using Run = std::function<void(const std::function<void()>& finished)>;

    // After a command threw, before its end: what it was, why it failed.
    std::function<void(const QString& what, const QString& failure)> OnFailure;
    // After every command's end.
    std::function<void()> OnEnded;

    void Submit(QString what, Kind kind, Origin origin, Run run);
    // A command without waits of its own: it ends when body returns.
    void SubmitNow(QString what, std::function<void()> body, Kind kind = Kind::Other,
                   Origin origin = Origin::Operator);

    bool Running() const { return running_; }
    int Waiting() const { return int(waiting_.size()); }
    // Drops every waiting command; how many.
    int Clear();
    // Nothing more runs (the owner goes).
    void Close();

private:
    struct Command {
        QString what;
        Kind kind;
        Run run;
    };
    void RunNext();
    void Ended();
    void DropWaitingTakes(const QString& by);

    std::deque<Command> waiting_;
    bool running_ = false;
    int goOns_ = 0;        // go-ons posted after an end and not yet run
    bool closed_ = false;
    QObject context_;      // receives the go-ons: they go with the queue
};
