// Helpers for the project model's tests, and the environments they use.
#pragma once

#include "fakeenvironments.h"
#include "testsupport/qtprint.h"

#include <QString>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

inline QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
