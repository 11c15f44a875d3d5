// The About box: product name and version.
#pragma once

#include <QDialog>

class QLabel;

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
    void FormShow();
    // The version label's text (the protocol version base is taken from it).
    QString version_text() const;

    QLabel* ProductName;
    QLabel* Label1;
    QLabel* Version;

  protected:
    void showEvent(QShowEvent* e) override;
};
