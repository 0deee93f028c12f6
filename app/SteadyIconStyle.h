// The desktop's style, with one change: each standard icon (the file
// dialogs' buttons and file types, the message boxes' signs) is made once
// and handed out again, rather than made anew each time it is asked for.
#pragma once

#include <QHash>
#include <QIcon>
#include <QProxyStyle>

class SteadyIconStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    mutable QHash<quint64, QIcon> icons_;
};
