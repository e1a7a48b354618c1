# The compile and link flags of the project's own code: warnings; in the
# instrumented builds the sanitizers; in the others a section for every
# function and object, which the tool's and the PAM module's links drop when
# unreached (KARVEX_QUICK_START_LINK). Interface targets carry them, and
# karvex_apply_own_flags() links them into every target that a directory of
# this source tree defines, so third-party code built here (GoogleTest in the
# cross builds) keeps its own flags and a new target cannot be left out.

add_library(karvex_warnings INTERFACE)
target_compile_options(karvex_warnings INTERFACE -Wall -Wextra -Wpedantic)

add_library(karvex_sections INTERFACE)
if(NOT KARVEX_INSTRUMENTED)
  target_compile_options(karvex_sections INTERFACE -ffunction-sections -fdata-sections)
endif()

add_library(karvex_instrumentation INTERFACE)
if(KARVEX_FUZZ)
  target_compile_options(karvex_instrumentation INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  target_link_options(karvex_instrumentation INTERFACE -fsanitize=address,undefined)
endif()
if(KARVEX_TSAN)
  target_compile_options(karvex_instrumentation INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(karvex_instrumentation INTERFACE -fsanitize=thread)
endif()
if(KARVEX_SANITIZE)
  target_compile_options(karvex_instrumentation INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(karvex_instrumentation INTERFACE -fsanitize=address,undefined)
endif()

# Walks DIRECTORY and the directories below it that lie in this source tree
# (a third-party tree added with add_subdirectory lies elsewhere).
function(karvex_apply_own_flags directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE karvex_warnings karvex_sections karvex_instrumentation)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE own)
    if(own)
      karvex_apply_own_flags(${subdirectory})
    endif()
  endforeach()
endfunction()
