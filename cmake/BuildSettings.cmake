# The build's own settings, as interface targets rather than directory-wide flags:
#
#   project_warnings    the warning set (with -Werror under LABTRANSFER_WERROR); each of our
#                       targets links it.
#   project_sanitizers  AddressSanitizer and UndefinedBehaviorSanitizer under
#                       LABTRANSFER_SANITIZE, empty otherwise; labtransfer_link_sanitizers()
#                       links it into every target of the project once all are defined, and
#                       builds sanitizer_defaults.cpp into every executable.
#
# CMakePresets.json names the usual combinations (dev, asan, release, bench).

option(LABTRANSFER_WERROR "Treat compiler warnings as errors" OFF)
option(LABTRANSFER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic
                                                  $<$<BOOL:${LABTRANSFER_WERROR}>:-Werror>)

add_library(project_sanitizers INTERFACE)
if(LABTRANSFER_SANITIZE)
  target_compile_options(
    project_sanitizers INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                 -fno-omit-frame-pointer)
  target_link_options(project_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Every library and executable defined under dir and its subfolders, recursively.
function(_labtransfer_targets_under dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _labtransfer_targets_under("${subdir}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Links project_sanitizers into every compiled target of the project, so that no code (ours,
# moc's, a test's) is left out of a sanitized build, and gives every executable the
# sanitizers' default settings (see sanitizer_defaults.cpp). Called once, at the end of the
# top-level CMakeLists.txt.
function(labtransfer_link_sanitizers)
  if(NOT LABTRANSFER_SANITIZE)
    return()
  endif()
  _labtransfer_targets_under("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE project_sanitizers)
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp")
    endif()
  endforeach()
endfunction()
