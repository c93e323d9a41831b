# Finds what the build needs of the installed Firebird 3:
#
#   Firebird::Firebird  an imported target carrying the client API's header, ibase.h. It links
#                       nothing: the client library is loaded at run time by name, so the
#                       header gives the types and constants alone.
#   Firebird_HOME       the engine's installed folder (the one holding firebird.msg, plugins/
#                       and intl/), from which the tests and the benchmark make private
#                       configuration roots for the embedded engine.
#
# Firebird_FOUND is set as find_package expects.

find_path(Firebird_INCLUDE_DIR ibase.h PATH_SUFFIXES firebird)
find_path(Firebird_HOME firebird.msg
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/firebird/3.0 /usr/lib/firebird/3.0
                /opt/firebird
          NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Firebird REQUIRED_VARS Firebird_INCLUDE_DIR Firebird_HOME)
mark_as_advanced(Firebird_INCLUDE_DIR Firebird_HOME)

if(Firebird_FOUND AND NOT TARGET Firebird::Firebird)
  add_library(Firebird::Firebird INTERFACE IMPORTED)
  set_target_properties(Firebird::Firebird PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                      "${Firebird_INCLUDE_DIR}")
endif()
