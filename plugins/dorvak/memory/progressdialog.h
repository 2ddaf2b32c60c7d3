// The progress dialog of a long transfer of memory words or image lines.
#pragma once

#include <QProgressDialog>
#include <QString>

#include <memory>

// Shown only when the work takes longer than 500 ms, parented to the IDE's
// main window; none without a widget application.
std::unique_ptr<QProgressDialog> memoryProgressDialog(const QString& label, const QString& cancelText, int maximum);
