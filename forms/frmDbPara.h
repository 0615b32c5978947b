#pragma once

#include <QDialog>

// Placeholder until the connection-parameters dialog is built.
class TDbPara : public QDialog
{
    Q_OBJECT
public:
    explicit TDbPara(QWidget *parent = nullptr) : QDialog(parent)
    {
        setObjectName(QStringLiteral("DbPara"));
        setWindowTitle(QStringLiteral("设置数据库【Lib】连接参数"));
    }
};
