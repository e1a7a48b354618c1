/*
 * Builds the Karvex_Test window and wires its buttons to the shared handlers of dialog_logic.h.
 * The constructor makes each widget through small factories that name it, fills it from a default
 * DialogFields and stacks four group rows in a vertical layout. Each action slot goes through run.
 * run snapshots every widget into a DialogFields, calls one handler, copies Env Seed and interval
 * C back and passes the returned text to the message sink. Editing Env Seed, by hand or by that
 * write-back, fires onEnvSeedTextChanged, which enables the inputs only while Env Seed is empty.
 */
#include "dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialog_logic.h"

namespace {

using karvex_test::DialogFields;

// Decodes the first count C strings as UTF-8; count must not exceed the array's length.
QStringList items(const char* const* entries, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << QString::fromUtf8(entries[i]);
    return list;
}

QLineEdit* lineEdit(const char* name, const QString& text = {}) {
    // Made without a parent: adding it to a layout that is set on a widget reparents it, so the
    // dialog's widget tree deletes it.
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    return edit;
}

// A selected position of -1, as kind has by default, leaves nothing current, so readFields reads
// it back as -1.
QComboBox* dropDown(const char* name, const QStringList& items, int selected) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->addItems(items);
    box->setCurrentIndex(selected);
    return box;
}

QPushButton* button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);  // Enter must not press anything
    return b;
}

}  // namespace

KarvexTestDialog::KarvexTestDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Karvex_Test");

    // Default-built fields supply the starting texts and positions, so the dialog opens with the
    // handlers' defaults. Env Seed starts empty, which keeps the inputs enabled.
    const DialogFields initial;
    ver_ = lineEdit("ver", QString::fromStdString(initial.ver));
    sn_ = lineEdit("sn", QString::fromStdString(initial.sn));
    // Each count equals the length declared for that list in dialog_logic.h, so a list position is
    // the code the handlers expect.
    encoding_ = dropDown("encoding", items(karvex_test::kEncodings, 2), initial.encoding);
    seed_ = lineEdit("seed", QString::fromStdString(initial.seed));
    kind_ = dropDown("kind", items(karvex_test::kKinds, 2), initial.kind);
    algorithm_ = dropDown("algorithm", items(karvex_test::kAlgorithms, 7), initial.algorithm);
    interval_ = lineEdit("interval", QString::fromStdString(initial.interval));
    baseYear_ = dropDown("baseYear", items(karvex_test::kBaseYears, 2), initial.base_year);
    window_ = dropDown("window", items(karvex_test::kWindows, 4), initial.window);
    envSeed_ = lineEdit("envSeed");
    envSeedButton_ = button("envSeedButton", "EnvSeed");
    password_ = lineEdit("password");
    verifyButton_ = button("verifyButton", "Verify");
    syncButton_ = button("syncButton", "Synchronize");
    unlockButton_ = button("unlockButton", "UnLock");
    auto* aboutButton = button("aboutButton", QString::fromUtf8("关于 Karvex_Test(&A)..."));

    auto* required = new QGroupBox(QString::fromUtf8("必填项"));
    auto* requiredRow = new QHBoxLayout(required);
    requiredRow->addWidget(new QLabel("Ver"));
    requiredRow->addWidget(ver_);
    ver_->setMaximumWidth(40);
    requiredRow->addWidget(new QLabel("SN"));
    requiredRow->addWidget(sn_);
    requiredRow->addWidget(encoding_);
    requiredRow->addWidget(new QLabel("Seed"));
    requiredRow->addWidget(seed_, 3);

    auto* optional = new QGroupBox(QString::fromUtf8("选填项"));
    auto* optionalRow = new QHBoxLayout(optional);
    optionalRow->addWidget(kind_);
    optionalRow->addWidget(algorithm_);
    optionalRow->addStretch();
    optionalRow->addWidget(new QLabel("interval C"));
    optionalRow->addWidget(interval_);
    interval_->setMaximumWidth(80);
    optionalRow->addWidget(new QLabel(QString::fromUtf8("基准年")));
    optionalRow->addWidget(baseYear_);
    optionalRow->addWidget(new QLabel(QString::fromUtf8("窗口期")));
    optionalRow->addWidget(window_);

    auto* tokenGroup = new QGroupBox(
        QString::fromUtf8("选填项，没有生成此项,只能进行OTP的验证，没有同步和解锁功能"));
    auto* tokenRow = new QHBoxLayout(tokenGroup);
    tokenRow->addWidget(new QLabel("Env Seed"));
    tokenRow->addWidget(envSeed_, 1);
    tokenRow->addWidget(envSeedButton_);

    auto* passwordGroup = new QGroupBox;
    auto* passwordRow = new QHBoxLayout(passwordGroup);
    passwordRow->addWidget(new QLabel("OTP pwd"));
    passwordRow->addWidget(password_);
    password_->setMaximumWidth(140);
    passwordRow->addWidget(verifyButton_);
    passwordRow->addWidget(syncButton_);
    passwordRow->addWidget(unlockButton_);
    passwordRow->addStretch();
    // Window managers own the system menu; the About item lives here.
    passwordRow->addWidget(aboutButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(required);
    layout->addWidget(optional);
    layout->addWidget(tokenGroup);
    layout->addWidget(passwordGroup);
    resize(780, 400);

    // setMessageSink replaces this. main swaps in a no-op for --screenshot so that no modal box
    // blocks the render.
    message_ = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, "Karvex_Test", text);
    };

    connect(envSeedButton_, &QPushButton::clicked, this, &KarvexTestDialog::onEnvSeed);
    connect(verifyButton_, &QPushButton::clicked, this, &KarvexTestDialog::onVerify);
    connect(syncButton_, &QPushButton::clicked, this, &KarvexTestDialog::onSynchronize);
    connect(unlockButton_, &QPushButton::clicked, this, &KarvexTestDialog::onUnlock);
    connect(aboutButton, &QPushButton::clicked, this, &KarvexTestDialog::showAbout);
    // This also fires when run writes token data back, so creating token data disables the inputs
    // at once.
    connect(envSeed_, &QLineEdit::textChanged, this, &KarvexTestDialog::onEnvSeedTextChanged);
}

void KarvexTestDialog::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape would accept or reject the dialog: swallow them.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape: event->accept(); return;
        default: QDialog::keyPressEvent(event);
    }
}

void KarvexTestDialog::say(const std::string& text) {
    message_(this, QString::fromStdString(text));
}

// Lists with no selection read as -1, which the handlers either reject or treat as no choice.
DialogFields KarvexTestDialog::readFields() const {
    DialogFields f;
    f.ver = ver_->text().toStdString();
    f.sn = sn_->text().toStdString();
    f.encoding = encoding_->currentIndex();
    f.seed = seed_->text().toStdString();
    f.kind = kind_->currentIndex();
    f.algorithm = algorithm_->currentIndex();
    f.interval = interval_->text().toStdString();
    f.base_year = baseYear_->currentIndex();
    f.window = window_->currentIndex();
    f.env_seed = envSeed_->text().toStdString();
    f.password = password_->text().toStdString();
    return f;
}

// The handler may rewrite f. Env Seed is reset only when its text differs; interval C is always
// reset.
void KarvexTestDialog::run(std::string (*handler)(DialogFields&)) {
    DialogFields f = readFields();
    const std::string message = handler(f);
    // What a handler writes back: the token data and interval C as read.
    if (QString::fromStdString(f.env_seed) != envSeed_->text())
        envSeed_->setText(QString::fromStdString(f.env_seed));
    // After EnvSeed, a typed " 45s" comes back as "45", the value the handler read.
    interval_->setText(QString::fromStdString(f.interval));
    say(message);
}

// The four slots differ only in the handler they pass to run.
void KarvexTestDialog::onEnvSeed() {
    run(karvex_test::on_env_seed);
}

void KarvexTestDialog::onVerify() {
    run(karvex_test::on_verify);
}

void KarvexTestDialog::onSynchronize() {
    run(karvex_test::on_synchronize);
}

void KarvexTestDialog::onUnlock() {
    run(karvex_test::on_unlock);
}

void KarvexTestDialog::onEnvSeedTextChanged(const QString& text) {
    // With token data present, only the password row stays usable.
    DialogFields f;
    // inputs_enabled looks only at env_seed, so the other defaults in f play no part.
    f.env_seed = text.toStdString();
    const bool entering = karvex_test::inputs_enabled(f);
    // The EnvSeed button is among these, so new token data cannot be made while some is present.
    // The password field and the Verify, Synchronize and UnLock buttons stay enabled.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ver_, sn_, seed_, envSeedButton_, encoding_, kind_,
                                         algorithm_, baseYear_, window_, interval_})
        w->setEnabled(entering);
}

void KarvexTestDialog::showAbout() {
    // Built by hand so that its single button carries the dialog's own label.
    QMessageBox about(this);
    about.setWindowTitle(QString::fromUtf8("关于 Karvex_Test"));
    about.setText(QString::fromUtf8("Karvex_Test，1.0 版"));
    about.setIcon(QMessageBox::Information);
    about.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
    about.exec();
}
