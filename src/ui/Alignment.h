#pragma once
// TAlignment: the horizontal alignment of a label's lines, and its Qt form
// (lines start at the top of the label).

#include <Qt>

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

constexpr Qt::Alignment ToQtAlignment(TAlignment alignment)
{
    switch (alignment) {
    case taLeftJustify: return Qt::AlignLeft | Qt::AlignTop;
    case taRightJustify: return Qt::AlignRight | Qt::AlignTop;
    case taCenter: break;
    }
    return Qt::AlignHCenter | Qt::AlignTop;
}
