// Drives the real dialog: fields are filled with setText, buttons clicked,
// and the messages recorded through the injectable message sink.
#include "../dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QPushButton>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

namespace {

// The bytes behind the hex text the seed field starts with (initialValues checks that text); every
// reference password below is keyed with them.
const QByteArray kPresetSeed = QByteArray::fromHex("7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1");

// A password computed with Qt's own HMAC, independently of the engine.
QString otp(const QByteArray& seed, quint64 factor, QCryptographicHash::Algorithm algorithm,
            int digits = 6) {
    // The moving factor goes in as eight big-endian bytes, so factor 1 becomes seven zero bytes
    // followed by 0x01.
    QByteArray message(8, '\0');
    qToBigEndian(factor, message.data());
    const QByteArray mac = QMessageAuthenticationCode::hash(message, seed, algorithm);
    // Dynamic truncation: the low four bits of the last MAC byte pick an offset from 0 to 15, and
    // the four bytes read from there stay inside even a 20-byte SHA-1 MAC (15 + 4 = 19).
    const int offset = mac.back() & 0x0f;
    // The top bit is masked off so the value is a 31-bit number.
    const quint32 value = qFromBigEndian<quint32>(mac.constData() + offset) & 0x7fffffffu;
    quint32 mod = 1;
    // mod becomes 10^digits, 1,000,000 for six digits; a quint32 holds this for up to nine digits.
    for (int i = 0; i < digits; ++i) mod *= 10;
    // Leading zeros are kept: a value of 2,000,042 with six digits gives "000042".
    return QString::number(value % mod).rightJustified(digits, '0');
}

// The time counter is the count of whole steps since the epoch, plus offset: at 95 seconds with a
// 30-second step the counter is 3.
QString totpNow(const QByteArray& seed, int step, QCryptographicHash::Algorithm algorithm,
                int offset = 0) {
    // Seconds since 1970, the base year the dialog starts with.
    const quint64 now = static_cast<quint64>(QDateTime::currentSecsSinceEpoch());
    return otp(seed, now / static_cast<quint64>(step) + static_cast<quint64>(offset), algorithm);
}

}  // namespace

// Qt Test calls init before and cleanup after each private slot, so every test function gets a new
// dialog and an empty message list.
class DialogTest : public QObject {
    Q_OBJECT

    KarvexTestDialog* dialog = nullptr;
    // Every text the dialog sent to its message sink since init, in order.
    QStringList messages;

    // Widgets are found by object name; qFatal stops the whole run when one is missing, so no test
    // goes on with a null pointer.
    template <class T>
    T* field(const char* name) {
        auto* w = dialog->findChild<T*>(name);
        if (w == nullptr) qFatal("no field %s", name);
        return w;
    }
    QLineEdit* edit(const char* name) { return field<QLineEdit>(name); }
    QComboBox* list(const char* name) { return field<QComboBox>(name); }
    void click(const char* name) { QTest::mouseClick(field<QPushButton>(name), Qt::LeftButton); }
    QString lastMessage() const { return messages.isEmpty() ? QString() : messages.last(); }

  private slots:
    // The sink is replaced before show, so messages are recorded and no modal box stops the test.
    void init() {
        dialog = new KarvexTestDialog;
        messages.clear();
        dialog->setMessageSink([this](QWidget*, const QString& text) { messages << text; });
        dialog->show();
    }
    void cleanup() { delete dialog; }

    // The kind list starts with nothing selected, and the serial is two capital letters followed
    // by ten digits.
    void initialValues() {
        QCOMPARE(dialog->windowTitle(), QString("Karvex_Test"));
        QCOMPARE(edit("ver")->text(), QString("2"));
        QVERIFY(QRegularExpression("^[A-Z]{2}[0-9]{10}$").match(edit("sn")->text()).hasMatch());
        QCOMPARE(edit("seed")->text(), QString("7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1"));
        QCOMPARE(list("encoding")->currentText(), QString("hex"));
        QCOMPARE(list("kind")->currentIndex(), -1);
        QCOMPARE(list("algorithm")->currentText(), QString("SHA1"));
        QCOMPARE(edit("interval")->text(), QString("30"));
        QCOMPARE(list("baseYear")->currentText(), QString("1970"));
        QCOMPARE(list("window")->currentText(), QString("0"));
        QVERIFY(edit("envSeed")->text().isEmpty());
    }

    // Enrolment with the initial values locks every input except the password row until the token
    // data is cleared.
    void envSeedWithInitialValuesThenVerifyLockAndUnlock() {
        click("envSeedButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("成功！"));
        QCOMPARE(edit("envSeed")->text().size(), 256);  // version 2, no record
        for (const char* name : {"ver", "sn", "seed", "interval"})
            QVERIFY(!edit(name)->isEnabled());
        QVERIFY(!field<QPushButton>("envSeedButton")->isEnabled());
        QVERIFY(!list("kind")->isEnabled());
        QVERIFY(edit("password")->isEnabled());

        // Each wrong password rewrites the token data; the first nine get the failure message with
        // its code, the tenth the lock message.
        for (int i = 1; i <= 10; ++i) {
            const QString before = edit("envSeed")->text();
            edit("password")->setText("abcdef");
            click("verifyButton");
            QVERIFY(edit("envSeed")->text() != before);  // a failure is booked
            QCOMPARE(lastMessage(), i < 10 ? QString::fromUtf8("失败!  ret=0xf00007")
                                           : QString::fromUtf8("锁定！"));
        }
        // Token data without a record: HMAC-SHA-1, 60-second steps.
        edit("password")->setText(totpNow(kPresetSeed, 60, QCryptographicHash::Sha1));
        click("unlockButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("成功！"));

        // Clearing the token data on its own unlocks the inputs again.
        edit("envSeed")->setText("");
        QVERIFY(edit("ver")->isEnabled());
        QVERIFY(list("kind")->isEnabled());
    }

    // Kind index 0, algorithm index 2 and window index 1 make enrolment carry a parameter record,
    // which lengthens the token data from 256 to 384 characters.
    void totpSha256RecordIsCreatedAndVerified() {
        list("kind")->setCurrentIndex(0);
        list("algorithm")->setCurrentIndex(2);
        list("window")->setCurrentIndex(1);
        click("envSeedButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("成功！"));
        QCOMPARE(edit("envSeed")->text().size(), 384);  // carries the record
        // The record's hex seed text keys HMAC-SHA-256 with 30-second steps.
        edit("password")->setText(totpNow(kPresetSeed, 30, QCryptographicHash::Sha256));
        click("verifyButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("成功！"));
        // The same password a second time is refused with 0xf00005, not the 0xf00007 a wrong
        // password gets.
        click("verifyButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("失败!  ret=0xf00005"));
    }

    void clearRecordVerification() {
        list("kind")->setCurrentIndex(1);  // HOTP from counter 0 of the preset seed
        edit("interval")->setText("0");
        edit("password")->setText(otp(kPresetSeed, 0, QCryptographicHash::Sha1));
        // Verification runs here with the token data field empty, and the field is still empty
        // after both results.
        click("verifyButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("成功！"));
        edit("password")->setText(otp(kPresetSeed, 1, QCryptographicHash::Sha1));
        click("verifyButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("失败!  ret=0x1"));
        QVERIFY(edit("envSeed")->text().isEmpty());
    }

    // Each row gives its setup as ';'-separated name=value assignments, the button to click and
    // the one message expected.
    void inputChecks_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, const char* setup, const char* button,
                            const char* message) {
            QTest::newRow(name) << QString(setup) << QString(button) << QString::fromUtf8(message);
        };
        row("no version", "ver=", "envSeedButton", "请输入版本");
        row("short serial", "sn=ABC", "envSeedButton", "请输入SN");
        row("short seed", "seed=313233343536373", "envSeedButton", "请输入种子码信息");
        row("no encoding", "encoding=-1", "envSeedButton", "请选择种子码的编码类型");
        row("base32 of 7 bytes", "encoding=0;seed=GEZDGNBVGY3Q====", "envSeedButton",
            "种子码编码有误");
        row("odd hex", "seed=31323334353637383", "envSeedButton", "种子码编码有误");
        // Version 3 passes the dialog's own checks, so the code shown comes from the library.
        row("version 3", "ver=3", "envSeedButton", "失败!  ret=0xf00009");
        // Eighty-eight characters, more than the 83 the message allows.
        row("seed too long",
            "seed=313233343536373839303132333435363738393031323334353637383930"
            "3132333435363738393031323334",
            "envSeedButton", "种子码过长（最多 83 个字符）");
        row("4-digit password", "password=1234", "verifyButton", "请输入OTP");
        row("no kind", "password=123456", "verifyButton", "请选择OTP类型");
        row("HOTP counter -1", "password=123456;kind=1;interval=-1", "verifyButton",
            "请输入正确的事件Counter");
        row("TOTP step 0", "password=123456;kind=0;interval=0", "verifyButton",
            "请输入正确的时间间隔");
        // Token data of 31 characters is refused by the dialog itself; 32 characters reach the
        // library, which returns a code.
        row("sync without token", "password=123456;envSeed=" + QByteArray(31, 'A'), "syncButton",
            "请输入密钥信息");
        row("sync 32 characters", "password=123456;envSeed=" + QByteArray(32, 'A'), "syncButton",
            "失败!  ret=0xf00001");
        // The short password is reported even though the 40-character token data would be refused
        // by the library.
        row("unlock short password", "password=1234;envSeed=" + QByteArray(40, 'A'), "unlockButton",
            "请输入OTP");
        row("unlock bad token", "password=123456;envSeed=" + QByteArray(40, 'A'), "unlockButton",
            "失败!  ret=0xf00001");
    }

    // A line edit takes the value as text; any other name must be a combo box, whose index is set
    // from the value, and list stops the run if no combo box has that name.
    void inputChecks() {
        QFETCH(QString, setup);
        QFETCH(QString, button);
        QFETCH(QString, message);
        for (const QString& assignment : setup.split(';')) {
            const QString name = assignment.section('=', 0, 0);
            // Everything after the first '=' is the value, so "seed=GEZDGNBVGY3Q====" keeps its
            // padding intact.
            const QString value = assignment.section('=', 1);
            if (auto* e = dialog->findChild<QLineEdit*>(name)) {
                e->setText(value);
            } else {
                list(name.toUtf8().constData())->setCurrentIndex(value.toInt());
            }
        }
        click(button.toUtf8().constData());
        // Exactly one message: the dialog stops at the first check that fails.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(lastMessage(), message);
    }

    // A serial of five non-Latin characters is accepted, while the three-character "ABC" is
    // refused.
    void chineseSerialIsAccepted() {
        edit("sn")->setText(QString::fromUtf8("令牌序列号"));
        click("envSeedButton");
        QCOMPARE(lastMessage(), QString::fromUtf8("成功！"));
    }

    void enterAndEscapeDoNotCloseTheDialog() {
        // Each key goes both to the password field and to the dialog itself.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(edit("password"), key);
            QTest::keyClick(dialog, key);
        }
        QVERIFY(dialog->isVisible());
        // result stays 0 because none of the keys ended the dialog.
        QCOMPARE(dialog->result(), 0);
        QVERIFY(messages.isEmpty());  // and no button was pressed
    }

    // The default sink shows a real modal box whose own event loop blocks mouseClick; the timer
    // queued first fires inside that loop, reads the box's text and closes it so the click can
    // return.
    void realMessageBoxIsModalAndClosable() {
        KarvexTestDialog real;  // the default sink: a modal QMessageBox
        real.show();
        QString shown;
        QTimer::singleShot(50, [&] {
            QWidget* box = QApplication::activeModalWidget();
            // The dialog itself is skipped in case it is the active modal widget.
            if (box != nullptr && box != &real) {
                shown = box->findChild<QLabel*>("qt_msgbox_label")->text();
                box->close();
            }
        });
        real.findChild<QLineEdit*>("ver")->setText("");
        QTest::mouseClick(real.findChild<QPushButton*>("envSeedButton"), Qt::LeftButton);
        QCOMPARE(shown, QString::fromUtf8("请输入版本"));
    }
};

// QTEST_MAIN creates the QApplication and runs the slots; the moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
