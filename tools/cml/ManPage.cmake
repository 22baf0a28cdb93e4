# Writes a help2man include file with one subsection per command, each the
# command's own --help text, so that the man page lists every option.
#   cmake -DCML=<cml binary> -DCOMMANDS=<a;b;...> -DOUT=<file> -P ManPage.cmake
set(text "[COMMANDS IN DETAIL]\n")
foreach(command IN LISTS COMMANDS)
  execute_process(COMMAND ${CML} ${command} --help
    OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cml ${command} --help failed: ${status}")
  endif()
  # roff: a backslash is \e, a line may not start with a control character,
  # and a minus sign is \-.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"cml ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT} "${text}")
