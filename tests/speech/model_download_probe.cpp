// Downloads one model with ModelManager in a process of its own, so that a test can give it
// limits of its own (a file-size limit standing in for a full disk).
//   vesk_model_download_probe <trusted-cert.pem> <url> <models-folder> <file>
// Prints "FINISHED" or "FAILED <reason>" and exits 0 once the manager has answered.
#include "speech/ModelManager.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>

using namespace vesk::halvane;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(config.caCertificates() + QSslCertificate::fromPath(args.at(1)));
    QSslConfiguration::setDefaultConfiguration(config);

    ModelManager manager;
    manager.setModelsDir(args.at(3));
    QTextStream out(stdout);
    QObject::connect(&manager, &ModelManager::downloadFinished, &app, [&] {
        out << "FINISHED\n";
        app.quit();
    });
    QObject::connect(&manager, &ModelManager::downloadFailed, &app, [&](const QString &, const QString &reason) {
        out << "FAILED " << reason << "\n";
        app.quit();
    });
    ModelEntry entry;
    entry.file = args.at(4);
    entry.url = args.at(2);
    manager.downloadModel(entry);
    return app.exec();
}
