#ifndef BENCH_SUPPORT_BENCHLOGGING_H_
#define BENCH_SUPPORT_BENCHLOGGING_H_

// Logging set-ups for benchmarks that compare runs with and without the
// library's log lines. log4cxx's configuration is process-wide, so every
// benchmark states the one it needs before it runs.

namespace bench_support {

enum class Buffering {
  kAsShipped,  // the example template as it is
  kBuffered,   // the same with the template's buffering options switched on
};

// Once, before any benchmark: a throw-away application directory holding the
// example template, CUserDataPath::init on it (which writes the component's
// properties file as in the client) and a buffered variant of that file.
// False when any step fails.
bool PrepareTemplateLogging();

// Configures log4cxx from the component file written by init, or its
// buffered variant. Earlier appenders are closed first.
bool TemplateLogging(Buffering buffering);

// No appender anywhere: the library's log lines are dropped.
void NoLogging();

// Closes the appenders and removes the directory of PrepareTemplateLogging.
void RemoveTemplateLogging();

}  // namespace bench_support

#endif  // BENCH_SUPPORT_BENCHLOGGING_H_
