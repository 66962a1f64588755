# Installs the build into a scratch prefix, as `cmake --install --strip`
# does for a sysop and cpack for the .deb, and checks what lands there.
# Run with -DBUILD=<build dir> -DPREFIX=<scratch dir> -DREADELF=<readelf>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" --strip
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

set(doc "${PREFIX}/share/doc/velmora-maint")
foreach(path bin/velmora-maint share/man/man1/velmora-maint.1.gz
             share/doc/velmora-maint/README.md
             share/doc/velmora-maint/copyright
             share/doc/velmora-maint/changelog.gz
             lib/systemd/system/velmora-maint@.service
             lib/systemd/system/velmora-maint@.timer
             share/bash-completion/completions/velmora-maint
             etc/default/velmora-maint)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(EXISTS "${PREFIX}/share/man/man1/velmora-maint.1")
  message(FATAL_ERROR "the man page is installed uncompressed too")
endif()

# The README holds the recovery steps the man page sends the reader to.
file(READ "${doc}/README.md" readme)
string(FIND "${readme}" "## When a run was interrupted" recovery)
if(recovery EQUAL -1)
  message(FATAL_ERROR "the installed README lacks the recovery steps")
endif()

# Compressed without a timestamp, so that two builds give the same bytes.
foreach(gz share/man/man1/velmora-maint.1.gz share/doc/velmora-maint/changelog.gz)
  file(READ "${PREFIX}/${gz}" head LIMIT 8 HEX)
  if(NOT head MATCHES "^1f8b0800" OR NOT head MATCHES "00000000$")
    message(FATAL_ERROR "${gz} is not gzip without a timestamp: ${head}")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -S "${PREFIX}/bin/velmora-maint"
                OUTPUT_VARIABLE sections RESULT_VARIABLE read)
if(NOT read EQUAL 0)
  message(FATAL_ERROR "readelf failed on the installed binary")
endif()
if(sections MATCHES "\\.symtab")
  message(FATAL_ERROR "the installed binary is not stripped")
endif()
file(REMOVE_RECURSE "${PREFIX}")
