# A private configuration root for the embedded Firebird engine, shared by the tests and the
# benchmark: the installed engine's modules and messages (from Firebird_HOME, see
# FindFirebird.cmake) under a firebird.conf of our own, so that the machine's settings play
# no part. A process uses it with FIREBIRD=<root>.
#
#   labtransfer_embedded_root(ROOT CONFIG)   CONFIG: the text of ROOT/firebird.conf

function(labtransfer_embedded_root root config)
  file(MAKE_DIRECTORY "${root}")
  foreach(entry plugins UDF firebird.msg plugins.conf)
    if(EXISTS "${Firebird_HOME}/${entry}")
      file(CREATE_LINK "${Firebird_HOME}/${entry}" "${root}/${entry}" SYMBOLIC)
    endif()
  endforeach()
  # The character-set module must be a real file under the root: through a symbolic link the
  # engine loads it under its resolved name and then reports WIN1251 as not installed.
  file(REMOVE_RECURSE "${root}/intl")
  file(MAKE_DIRECTORY "${root}/intl")
  file(COPY "${Firebird_HOME}/intl/libfbintl.so" "${Firebird_HOME}/intl/fbintl.conf"
       DESTINATION "${root}/intl" FOLLOW_SYMLINK_CHAIN)
  file(WRITE "${root}/firebird.conf" "${config}")
  # No aliases: databases are named by path.
  file(WRITE "${root}/databases.conf" "")
endfunction()
