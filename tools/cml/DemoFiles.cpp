/*
 * Holds the text of the two files that the demo writes into its application directory. The header
 * must be included here: its extern declarations give these const arrays external linkage.
 */
#include "DemoFiles.h"

namespace cml {

// The text starts right after the opening parenthesis, because an XML declaration must be the very
// first thing in its file.
const char kDemoSetupXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Configs>
  <ProductType>
    <Value>0</Value>
  </ProductType>
  <VersionType>
    <Value>0</Value>
  </VersionType>
  <Translator>
    <Value>0</Value>
  </Translator>
</Configs>
)";

// Errors reach both files, as the root logger feeds both appenders. The pattern must keep the date
// first, since the report finds the start of a record by it.
const char kDemoLogTemplate[] = R"(# log4cxx template of the client's components. The user data service copies it
# into each component's data directory and points R and error at the
# component's log directory.
log4j.rootLogger=INFO, R, error

log4j.appender.R=org.apache.log4j.RollingFileAppender
log4j.appender.R.File=Client.txt
log4j.appender.R.Append=true
log4j.appender.R.MaxFileSize=10MB
log4j.appender.R.MaxBackupIndex=5
log4j.appender.R.layout=org.apache.log4j.PatternLayout
log4j.appender.R.layout.ConversionPattern=%d{yyyy-MM-dd HH:mm:ss.SSS} %-5p [%t] %m (%F:%L)%n

log4j.appender.error=org.apache.log4j.RollingFileAppender
log4j.appender.error.File=Client.Error.txt
log4j.appender.error.Threshold=ERROR
log4j.appender.error.Append=true
log4j.appender.error.MaxFileSize=10MB
log4j.appender.error.MaxBackupIndex=5
log4j.appender.error.layout=org.apache.log4j.PatternLayout
log4j.appender.error.layout.ConversionPattern=%d{yyyy-MM-dd HH:mm:ss.SSS} %-5p [%t] %m (%F:%L)%n
)";

}  // namespace cml
