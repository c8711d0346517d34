#include "ui/ProgramStart.h"

#include "link/MediaFramework.h"
#include "link/NtRegistry.h"
#include "link/OutputLink.h"
#include "platform/Log.h"
#include "platform/RegistryStore.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"
#include "platform/WindowMessages.h"
#include "ui/CustomColors.h"
#include "ui/LogoForm.h"
#include "ui/ProgramFonts.h"
#include "ui/SplashWindow.h"

#include <memory>

#include <QApplication>
#include <QStringList>

#include <unistd.h>

namespace {

// Runs a module's end when the scope of its start is left, so the ends run in
// the reverse order of the starts on every way out.
class ModuleEnd {
public:
    explicit ModuleEnd(void (*end)()) : end_(end) {}
    ~ModuleEnd() { end_(); }
    ModuleEnd(const ModuleEnd&) = delete;
    ModuleEnd& operator=(const ModuleEnd&) = delete;

private:
    void (*end_)();
};

// The numbers of the layers whose bit is set in mask, or "none".
QString LayerList(int mask)
{
    QStringList layers;
    for (int n = 0; n < layer::kLayerCount; ++n)
        if (mask & (1 << n)) layers << QString::number(n);
    return layers.isEmpty() ? QStringLiteral("none") : layers.join(QLatin1Char(' '));
}

void LogHandshake(const HandshakeReport& report)
{
    const QString started = !report.launched       ? QStringLiteral("not started")
                            : report.launchedPid > 0 ? QStringLiteral("started, pid %1").arg(report.launchedPid)
                                                     : QStringLiteral("could not be started");
    const QString failed = report.failedMask != 0 ? QStringLiteral(" ; could not be made: ") + LayerList(report.failedMask)
                                                  : QString();
    qCInfo(lcUi).noquote() << "output link ready: card-output program" << started << "; layers created:"
                           << LayerList(report.createdMask) + failed;
    const LayerTable& table = MemoryLayers();
    for (int n = 0; n < layer::kLayerCount; ++n) {
        const TMemoryLayer* entry = table[std::size_t(n)].get();
        if (entry == nullptr || !entry->ErrorText().isEmpty()) {
            const QString why = entry == nullptr ? QStringLiteral("there is no layer object") : entry->ErrorText();
            qCInfo(lcUi).noquote() << "layer" << n << "not usable:"
                                   << (report.failedMask & (1 << n) ? QStringLiteral("it could not be made: ") + why : why);
            continue;
        }
        qCInfo(lcUi).noquote() << "layer" << n << (report.createdMask & (1 << n) ? "created:" : "opened:")
                               << entry->GetWidth() << "x" << entry->GetHeight() << "aspect" << int(entry->GetAspect())
                               << "," << int(entry->GetSlotCount()) << "slots";
    }
}

// The module start-ups, the body and the modules' ends; the body's reason
// for ending goes to *endReason.
int RunModules(QString* endReason)
{
    InitializeMediaFramework();
    const ModuleEnd media(FinalizeMediaFramework);

    EnsureSettingsKey();

    LogHandshake(InitializeOutputLink());
    const ModuleEnd link(FinalizeOutputLink);

    CreateCustomColors();
    const ModuleEnd colours(FreeCustomColors);

    RegisterGPIMessage();

    return ProgramBody(endReason);
}

}  // namespace

int RunProgram()
{
    qCInfo(lcUi).noquote() << QCoreApplication::applicationName() << QCoreApplication::applicationVersion()
                           << "starts, pid" << ::getpid() << "; settings file" << RegistryStore::StorePath();
    // SIGTERM, SIGINT, SIGHUP and SIGQUIT close the main window as Exit does
    // (an open warning box ends first), so the normal shut-down runs; before
    // the window exists they end the message loop.
    StopSignal::CallOnStop([] {
        if (TLogoForm* form = ExistingLogoForm()) form->EndBySignal();
        else QCoreApplication::quit();
    });
    QString reason;
    const int rc = RunModules(&reason);
    qCInfo(lcUi).noquote() << QCoreApplication::applicationName() << "ends:" << reason << "; exit code" << rc;
    return rc;
}

int ProgramBody(QString* endReason)
{
    QString unused;
    QString& reason = endReason != nullptr ? *endReason : unused;
    SetUpProgramFonts();
    InstanceMessage = RegisterWindowMessage(QStringLiteral("PavrinLogo"));

    int rc = 0;
    std::unique_ptr<TLogoForm> form;
    {
        const SingleInstance instance("PavrinLogoMutex");
        if (instance.State() == SingleInstance::Held::Elsewhere) {
            qCInfo(lcUi) << "another instance runs: asking it to come to the front";
            BroadcastMessage(InstanceMessage, 0, 0);
            reason = QStringLiteral("another instance runs");
            return 0;
        }
        if (instance.State() == SingleInstance::Held::Here)
            qCInfo(lcUi).noquote() << "first instance (lock" << instance.LockPath().c_str() << ")";

        auto splash = std::make_unique<SplashWindow>(QStringLiteral("Pavrin Logo"));
        form = std::make_unique<TLogoForm>();
        splash.reset();
        // A stop that came during the start-up ends the program here.
        if (!StopSignal::Requested())
            rc = QApplication::exec();
        const int signal = StopSignal::Signal();
        reason = signal != 0 ? QStringLiteral("stopped by %1").arg(QLatin1String(StopSignal::Name(signal)))
                             : QStringLiteral("the main window was closed");
    }   // the lock goes when the message loop has ended

    // The main window goes before the modules end, while the layers it may
    // refer to still exist.
    form.reset();
    return rc;
}
