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
#include <climits>
#include <cstring>

#include "karvex.h"

namespace {

constexpr int kTokenBuffer = KARV_TOKEN_BUFFER;  // the engine's token text and its NUL
constexpr int kSeedBuffer = 84;                  // hexadecimal work buffer and seed_text
constexpr int kRecordSize = 94;

// Lenient decimal: leading white space, an optional sign, digits up to the
// first non-digit; no digits give 0; clamped to the int range.
int readDecimal(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) negative = text.at(i++) == '-';
    long long value = 0;
    for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

QLineEdit* lineEdit(const char* name, const QString& text = {}) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    return edit;
}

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

    ver_ = lineEdit("ver", "2");
    sn_ = lineEdit("sn", "KX2026000001");
    encoding_ = dropDown("encoding", {"base32", "hex"}, 1);
    seed_ = lineEdit("seed", "7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1");
    kind_ = dropDown("kind", {"TOTP", "HOTP"}, -1);
    algorithm_ =
        dropDown("algorithm", {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD5", "SM3"}, 0);
    interval_ = lineEdit("interval", "30");
    baseYear_ = dropDown("baseYear", {"1970", "2007"}, 0);
    window_ = dropDown("window", {"0", "2", "5", "10"}, 0);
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

    message_ = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, "Karvex_Test", text);
    };

    connect(envSeedButton_, &QPushButton::clicked, this, &KarvexTestDialog::onEnvSeed);
    connect(verifyButton_, &QPushButton::clicked, this, &KarvexTestDialog::onVerify);
    connect(syncButton_, &QPushButton::clicked, this, &KarvexTestDialog::onSynchronize);
    connect(unlockButton_, &QPushButton::clicked, this, &KarvexTestDialog::onUnlock);
    connect(aboutButton, &QPushButton::clicked, this, &KarvexTestDialog::showAbout);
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

void KarvexTestDialog::say(const QString& text) {
    message_(this, text);
}

void KarvexTestDialog::sayResult(int rc, bool lockMessage) {
    if (rc == KARV_OK) {
        say(QString::fromUtf8("成功！"));
    } else if (lockMessage && rc == KARV_ERR_LOCKED) {
        say(QString::fromUtf8("锁定！"));
    } else {
        say(QString::fromUtf8("失败!  ret=0x%1").arg(static_cast<unsigned>(rc), 0, 16));
    }
}

void KarvexTestDialog::writeBackValues() {
    // The decimal fields show the values they were read as.
    interval_->setText(QString::number(readDecimal(interval_->text())));
}

void KarvexTestDialog::applyBaseYear() {
    if (baseYear_->currentIndex() == 0) Karv_TotpSetUTCyear(1970);
    if (baseYear_->currentIndex() == 1) Karv_TotpSetUTCyear(2007);
}

bool KarvexTestDialog::buildRecord(QByteArray& record) {
    const QByteArray seed = seed_->text().toUtf8();
    if (seed.size() > kSeedBuffer - 1) {
        say(QString::fromUtf8("种子码过长（最多 %1 个字符）").arg(kSeedBuffer - 1));
        return false;
    }
    record = QByteArray(kTokenBuffer, '\0');  // zero fill beyond the record, too
    auto* r = reinterpret_cast<unsigned char*>(record.data());
    const int kind = kind_->currentIndex();
    const int value = readDecimal(interval_->text());
    r[0] = '^';
    r[1] = static_cast<unsigned char>(kind);
    r[2] = static_cast<unsigned char>(algorithm_->currentIndex());
    r[3] = static_cast<unsigned char>(encoding_->currentIndex());
    std::memcpy(r + 4, seed.constData(), static_cast<size_t>(seed.size()));
    const auto counter = static_cast<unsigned>(kind == 0 ? 0 : value);
    for (int i = 0; i < 4; ++i) r[88 + i] = static_cast<unsigned char>(counter >> (8 * i));
    r[92] = static_cast<unsigned char>(kind == 0 ? value : 0);
    r[kRecordSize - 1] = '^';
    return true;
}

void KarvexTestDialog::onEnvSeed() {
    const QByteArray sn = sn_->text().toUtf8();
    const QByteArray seed = seed_->text().toUtf8();
    if (ver_->text().isEmpty()) return say(QString::fromUtf8("请输入版本"));
    if (sn_->text().size() < 4) return say(QString::fromUtf8("请输入SN"));
    if (seed_->text().size() < 16) return say(QString::fromUtf8("请输入种子码信息"));
    const int version = readDecimal(ver_->text());
    const int encoding = encoding_->currentIndex();
    if (encoding != 0 && encoding != 1) return say(QString::fromUtf8("请选择种子码的编码类型"));
    // The seed decodes into a fixed buffer: a longer text is refused, not cut.
    if (seed.size() > kSeedBuffer - 1)
        return say(QString::fromUtf8("种子码过长（最多 %1 个字符）").arg(kSeedBuffer - 1));

    unsigned char decoded[kSeedBuffer] = {};
    int decodedLength = 0;
    bool ok;
    if (encoding == 0) {
        decodedLength = base32_decode(seed.constData(), decoded);
        ok = decodedLength >= 8 && decodedLength <= 31;
    } else {
        int size = kSeedBuffer;
        ok = hex_decode(seed.constData(), decoded, &size) == 0;
    }
    if (!ok) return say(QString::fromUtf8("种子码编码有误"));

    QByteArray seedArgument;
    if (kind_->currentIndex() == 0 || kind_->currentIndex() == 1) {
        if (!buildRecord(seedArgument)) return;
    } else {
        seedArgument = QByteArray(kSeedBuffer + 1, '\0');
        if (encoding == 0) {
            hex_encode(decoded, decodedLength, seedArgument.data(), 1);
        } else {
            std::memcpy(seedArgument.data(), seed.constData(), static_cast<size_t>(seed.size()));
        }
    }
    std::memset(decoded, 0, sizeof decoded);

    char token[kTokenBuffer] = {};
    const int rc = Karv_SeedEnv(version, sn.constData(), seedArgument.constData(), token);
    seedArgument.fill('\0');
    if (rc == KARV_OK) envSeed_->setText(QString::fromLatin1(token));
    sayResult(rc, false);
    writeBackValues();
}

void KarvexTestDialog::onVerify() {
    const QByteArray password = password_->text().toUtf8();
    if (password_->text().size() < 5) return say(QString::fromUtf8("请输入OTP"));
    static const int kWindows[] = {0, 2, 5, 10};
    const int index = window_->currentIndex();
    const int window = index >= 0 && index < 4 ? kWindows[index] : 0;
    applyBaseYear();

    const QByteArray text = envSeed_->text().toLatin1();
    int matched = 0;
    if (text.size() > 32) {
        if (text.size() >= kTokenBuffer)
            return say(QString::fromUtf8("Env Seed 过长（最多 %1 个字符）").arg(kTokenBuffer - 1));
        QByteArray buffer(kTokenBuffer, '\0');
        std::memcpy(buffer.data(), text.constData(), static_cast<size_t>(text.size()));
        const int rc = Karv_VerifyPwd(buffer.data(), window, password.constData(), &matched);
        envSeed_->setText(QString::fromLatin1(buffer.constData()));
        writeBackValues();
        sayResult(rc == KARV_OK && matched == 1 ? KARV_OK : (rc == KARV_OK ? 1 : rc), true);
        return;
    }

    const int encoding = encoding_->currentIndex();
    const int kind = kind_->currentIndex();
    const int algorithm = algorithm_->currentIndex();
    const int value = readDecimal(interval_->text());
    if (encoding != 0 && encoding != 1) return say(QString::fromUtf8("请选择种子码的编码类型"));
    if (kind != 0 && kind != 1) return say(QString::fromUtf8("请选择OTP类型"));
    if (algorithm < 0 || algorithm > 6) return say(QString::fromUtf8("请选择算法类型"));
    if (kind == 0 && value < 1) return say(QString::fromUtf8("请输入正确的时间间隔"));
    if (kind == 1 && value < 0) return say(QString::fromUtf8("请输入正确的事件Counter"));
    QByteArray record;
    if (!buildRecord(record)) return;
    const int rc = Karv_VerifyPwd(record.data(), window, password.constData(), &matched);
    sayResult(rc == KARV_OK && matched == 1 ? KARV_OK : (rc == KARV_OK ? 1 : rc), false);
}

void KarvexTestDialog::onSynchronize() {
    callWithTokenData(
        [](char* token, const char* password) { return Karv_SyncTime(token, password); });
}

void KarvexTestDialog::onUnlock() {
    // The window is always 10 here; the window list plays no part.
    callWithTokenData(
        [](char* token, const char* password) { return Karv_UnLocked(token, 10, password); });
}

void KarvexTestDialog::callWithTokenData(int (*call)(char* token, const char* password)) {
    const QByteArray text = envSeed_->text().toLatin1();
    const QByteArray password = password_->text().toUtf8();
    if (text.size() < 32) return say(QString::fromUtf8("请输入密钥信息"));
    if (password_->text().size() < 5) return say(QString::fromUtf8("请输入OTP"));
    if (text.size() >= kTokenBuffer)
        return say(QString::fromUtf8("Env Seed 过长（最多 %1 个字符）").arg(kTokenBuffer - 1));
    applyBaseYear();
    QByteArray buffer(kTokenBuffer, '\0');
    std::memcpy(buffer.data(), text.constData(), static_cast<size_t>(text.size()));
    const int rc = call(buffer.data(), password.constData());
    envSeed_->setText(QString::fromLatin1(buffer.constData()));
    writeBackValues();
    sayResult(rc, true);
}

void KarvexTestDialog::onEnvSeedTextChanged(const QString& text) {
    // With token data present, only the password row stays usable.
    const bool entering = text.isEmpty();
    for (QWidget* w :
         std::initializer_list<QWidget*>{ver_, sn_, seed_, envSeedButton_, encoding_, kind_,
                                         algorithm_, baseYear_, window_, interval_})
        w->setEnabled(entering);
}

void KarvexTestDialog::showAbout() {
    QMessageBox about(this);
    about.setWindowTitle(QString::fromUtf8("关于 Karvex_Test"));
    about.setText(QString::fromUtf8("Karvex_Test，1.0 版"));
    about.setIcon(QMessageBox::Information);
    about.addButton(QString::fromUtf8("确定"), QMessageBox::AcceptRole);
    about.exec();
}
