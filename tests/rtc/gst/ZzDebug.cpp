/*
 * Installs at static initialization a Verbose log provider that prints each message to stderr.
 */
#include "rtc/Log.h"
#include <cstdio>
namespace { struct P : marv::rtc::LogProvider { P():LogProvider(marv::rtc::LogLevel::Verbose){} void doLog(const marv::rtc::LogEvent& e) override { fprintf(stderr, "LOG %s\n", e.message.c_str()); } };
struct I { I(){ marv::rtc::Log::setProvider(std::make_shared<P>()); } } i; }
