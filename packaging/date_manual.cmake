# Writes the manual page INPUT to OUTPUT with DATE as the date of its .TH line.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DDATE=... -P date_manual.cmake
file(READ "${INPUT}" text)
string(REGEX REPLACE "^(\\.TH [^ ]+ [^ ]+ )\"[^\"]*\"" "\\1\"${DATE}\"" dated "${text}")
if(dated STREQUAL text AND NOT text MATCHES "^\\.TH [^ ]+ [^ ]+ \"${DATE}\"")
  message(FATAL_ERROR "${INPUT}: no .TH line with a date in double quotes")
endif()
file(WRITE "${OUTPUT}" "${dated}")
