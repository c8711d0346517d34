/*
 * Turns designed filter strings into QFileDialog name filters, passing each pattern through
 * CaselessPattern so matching ignores letter case.
 */
#include "ui/FileFilters.h"

QString CaselessPattern(const QString& pattern)
{
    QString out;
    for (const QChar c : pattern) {
        const QChar lower = c.toLower(), upper = c.toUpper();
        // Only characters that have distinct cases become a bracket pair; dots, stars and digits
        // stay as they are.
        if (lower != upper) out += QLatin1Char('[') + lower + upper + QLatin1Char(']');
        else out += c;
    }
    return out;
}

QStringList DialogNameFilters(const QString& designed)
{
    const QStringList parts = designed.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are read as pairs of description and patterns; with an odd count the last description
    // has no i + 1 and is skipped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << CaselessPattern(pattern.trimmed());
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}
