#pragma once

#include <QDialog>

// Placeholder until the main window is built.
class TZentorMain : public QDialog
{
    Q_OBJECT
public:
    explicit TZentorMain(QWidget *parent = nullptr) : QDialog(parent)
    {
        setObjectName(QStringLiteral("ZentorMain"));
        setWindowTitle(QStringLiteral("修改指定图书的相关日期"));
    }
};
