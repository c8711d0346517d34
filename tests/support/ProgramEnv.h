#pragma once
// The environment a test gives the built programs it starts: a runtime
// folder of its own, the offscreen platform, the build's programs first on
// PATH and the logging rules given (the programs' info lines by default).
// Child processes inherit it; the old values come back when it goes.

#include "support/ScopedEnv.h"

#include <cstdlib>
#include <string>

#include <QTemporaryDir>

struct ProgramEnv {
    explicit ProgramEnv(const std::string& binDir, const std::string& logRules = "pavrin.*.info=true")
        : xdg("XDG_RUNTIME_DIR", runtime.path().toStdString()),
          platform("QT_QPA_PLATFORM", "offscreen"),
          path("PATH", binDir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          rules("QT_LOGGING_RULES", logRules)
    {
    }
    ProgramEnv(const ProgramEnv&) = delete;
    ProgramEnv& operator=(const ProgramEnv&) = delete;

    QTemporaryDir runtime;
    ScopedEnv xdg;
    ScopedEnv platform;
    ScopedEnv path;
    ScopedEnv rules;
};
