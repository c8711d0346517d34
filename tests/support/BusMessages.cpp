#include "support/BusMessages.h"

#include "platform/WindowMessages.h"
#include "support/LogoRig.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <unistd.h>

void PostWindowMessage(const QString& name, std::uint32_t wParam, std::uint32_t time, std::uint32_t pid)
{
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(windowmessage::kPath),
                                                     QLatin1String(windowmessage::kInterface),
                                                     QLatin1String(windowmessage::kMember));
    signal << name << wParam << std::int32_t(0) << time << pid;
    ASSERT_TRUE(QDBusConnection::sessionBus().send(signal));
}

std::uint32_t OwnPid()
{
    return std::uint32_t(::getpid());
}

BusMessages::BusMessages() : probe_(std::make_unique<WindowMessageFilter>())
{
    markNumber_ = RegisterWindowMessage(QStringLiteral("TestSyncMark"));
    probe_->OnMessage = [this](const WindowMessage& m) {
        if (m.message == markNumber_) seenMark_ = m.wParam;
    };
}

BusMessages::~BusMessages() = default;

void BusMessages::Gpi(std::uint32_t command, std::uint32_t input)
{
    GpiAt((command << 16) | input, ++time_, OwnPid());
}

void BusMessages::Post(std::uint32_t command, std::uint32_t input)
{
    PostWindowMessage(QStringLiteral("GPIMessage"), (command << 16) | input, ++time_, OwnPid());
}

void BusMessages::Queued()
{
    // A blocking call: the bus answers it after it has routed what came
    // before, and this process reads the answer after those signals.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

void BusMessages::GpiAt(std::uint32_t wParam, std::uint32_t time, std::uint32_t pid)
{
    PostWindowMessage(QStringLiteral("GPIMessage"), wParam, time, pid);
    Sync();
}

void BusMessages::Sync()
{
    const std::uint32_t mark = ++marks_;
    PostWindowMessage(QStringLiteral("TestSyncMark"), mark, ++time_, OwnPid());
    ASSERT_TRUE(RunEventsUntil([&] { return seenMark_ == mark; })) << "the bus did not deliver";
}
