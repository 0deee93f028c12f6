/*
 * Shows a wait cursor for a scope's lifetime, and pauses in a nested event loop that a precise
 * single-shot timer ends, skipping user input.
 */
#include "transmit/ResponsiveWait.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

void PauseResponsively(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
