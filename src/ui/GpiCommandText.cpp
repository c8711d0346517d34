/*
 * Formats a GPI command for the log, adding the one-based GPI number for takes.
 */
#include "ui/GpiCommandText.h"

QString GpiCommandText(std::uint8_t command, std::uint8_t input)
{
    QString text = QStringLiteral("GPI command %1 input %2").arg(command).arg(input);
    if (command < 255 && input < 32) text += QStringLiteral(" (GPI %1)").arg(input + 1);
    return text;
}
