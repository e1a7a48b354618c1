#include <QApplication>
#include <QPixmap>

#include "dialog.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    KarvexTestDialog dialog;

    // --screenshot FILE: render the dialog (as it opens) to a PNG and exit.
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf("--screenshot");
    if (at >= 0 && at + 1 < args.size()) {
        dialog.setMessageSink([](QWidget*, const QString&) {});
        dialog.onEnvSeed();  // show it in use, with token data
        dialog.show();
        return dialog.grab().save(args.at(at + 1)) ? 0 : 1;
    }
    dialog.exec();
    return 0;
}
