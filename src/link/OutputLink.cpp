#include "link/OutputLink.h"

#include "link/CardFormat.h"
#include "platform/Log.h"
#include "platform/ProcessLauncher.h"
#include "platform/Tick.h"
#include "platform/TimeFormat.h"

LayerTable& MemoryLayers()
{
    static LayerTable table;
    return table;
}

HandshakeReport CreateMemoryLayers()
{
    HandshakeReport report;
    LayerTable& table = MemoryLayers();
    const QString base = QString::fromLatin1(layer::kBaseName);
    const CardFormat format = ReadCardFormat();

    int first = 1;
    table[0] = TMemoryLayer::Open(base, 0);
    if (!table[0]->ErrorText().isEmpty()) {
        // No layer 0 yet is the first start of the day, not a fault; any
        // other failure has been logged as a warning with its reason.
        if (table[0]->NotThere())
            qCInfo(lcLink).noquote() << "no card-output program runs yet; starting" << kCardOutputProgram;
        else
            qCInfo(lcLink).noquote() << "layer 0 cannot be opened; starting" << kCardOutputProgram;
        report.launched = true;
        report.launchedPid = ProcessLauncher::Launch(kCardOutputProgram).pid;
        SleepMs(kCardOutputStartWaitMs);
        table[0].reset();
        first = 0;
    }
    for (int n = first; n < layer::kLayerCount; ++n) {
        table[n] = TMemoryLayer::Open(base, n);
        if (table[n]->ErrorText().isEmpty()) continue;
        table[n].reset();
        table[n] = TMemoryLayer::Create(format.width, format.height, format.aspect, base, n);
        if (!table[n]->ErrorText().isEmpty()) {
            report.failedMask |= 1 << n;
            qCWarning(lcLink).noquote() << "layer" << n << "could not be created:" << table[n]->ErrorText();
        } else {
            report.createdMask |= 1 << n;
            qCInfo(lcLink).noquote() << "created layer" << n << "at" << table[n]->GetWidth() << "x"
                                     << table[n]->GetHeight();
        }
    }
    return report;
}

void FreeMemoryLayers()
{
    for (auto& entry : MemoryLayers()) entry.reset();
}

HandshakeReport InitializeOutputLink()
{
    SetLongTimeFormat(QStringLiteral("hh:mm:ss"));
    return CreateMemoryLayers();
}

void FinalizeOutputLink()
{
    FreeMemoryLayers();
}
