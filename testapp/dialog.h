// The Karvex_Test dialog in Qt: the widgets around the shared handlers of
// dialog_logic.h. Enter a token's version, serial and seed (and,
// optionally, a parameter record's settings), create token data with
// EnvSeed, then verify, synchronise or unlock with a password read off the
// token. The token data lives only in the Env Seed field: every engine call
// takes it from there and writes the returned text back.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "dialog_logic.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class KarvexTestDialog : public QDialog {
    Q_OBJECT

  public:
    // Shows a message to the tester; the default is a modal message box.
    using MessageSink = std::function<void(QWidget* parent, const QString& text)>;

    explicit KarvexTestDialog(QWidget* parent = nullptr);
    void setMessageSink(MessageSink sink) { message_ = std::move(sink); }

  public slots:
    void onEnvSeed();
    void onVerify();
    void onSynchronize();
    void onUnlock();
    void showAbout();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void onEnvSeedTextChanged(const QString& text);
    void say(const std::string& text);
    karvex_test::DialogFields readFields() const;
    // Reads the fields, runs the shared handler, writes back, shows its message.
    void run(std::string (*handler)(karvex_test::DialogFields&));

    QLineEdit* ver_;
    QLineEdit* sn_;
    QComboBox* encoding_;
    QLineEdit* seed_;
    QComboBox* kind_;
    QComboBox* algorithm_;
    QLineEdit* interval_;
    QComboBox* baseYear_;
    QComboBox* window_;
    QLineEdit* envSeed_;
    QPushButton* envSeedButton_;
    QLineEdit* password_;
    QPushButton* verifyButton_;
    QPushButton* syncButton_;
    QPushButton* unlockButton_;
    MessageSink message_;
};
