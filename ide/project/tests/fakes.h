// Helpers for the project model's tests, and the environments they use.
#pragma once

#include "fakeenvironments.h"

#include <QString>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

inline QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
