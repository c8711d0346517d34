#include "support/StoreFixtures.h"

#include "platform/RegistryStore.h"

#include <QFile>

void MakeTornStore(const QString& path)
{
    {
        RegistryStore store(path);
        auto id = store.CreateKey("Software\\Pavrin");
        for (int i = 0; i < 200 && id; ++i)
            store.SetValue(*id, QString("V%1").arg(i), {REG_BINARY, QByteArray(100, 'x')});
    }
    QFile f(path);
    if (f.open(QIODevice::ReadWrite) && f.seek(4096 * 2)) f.write(QByteArray(4096, '\x5a'));
}

SharedStoreAt::SharedStoreAt(const QString& path)
{
    qputenv("PAVRIN_REGISTRY", QFile::encodeName(path));
    RegistryStore::ReopenShared();
}

SharedStoreAt::~SharedStoreAt()
{
    RegistryStore::ReopenShared();
    qunsetenv("PAVRIN_REGISTRY");
}
