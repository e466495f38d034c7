# velvane_core_area(<area> [DEPENDS <area>...] [LIBS <target>...])
#   One static library per folder of VelvaneCore (target vc_<area>, folder name with '-' as '_'),
#   built from every .cpp of the folder. VelvaneCore links them all.
function(velvane_core_area area)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  string(REPLACE "-" "_" id "${area}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(vc_${id} STATIC ${sources})
  target_include_directories(vc_${id} PUBLIC "${VELVANE_CORE_INCLUDE}")
  target_compile_definitions(vc_${id} PUBLIC VELVANE_BUNDLE_DIR="${VELVANE_BUNDLE_DIR}")
  set(deps)
  foreach(d IN LISTS ARG_DEPENDS)
    string(REPLACE "-" "_" did "${d}")
    list(APPEND deps vc_${did})
  endforeach()
  target_link_libraries(vc_${id} PUBLIC ${deps} ${ARG_LIBS} velvane::json Threads::Threads)
  # The areas refer to each other in cycles; the linker needs the group repeated more than twice.
  set_property(TARGET vc_${id} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  set_property(GLOBAL APPEND PROPERTY VELVANE_CORE_AREAS vc_${id})
endfunction()

# velvane_ai_area(<area> [DEPENDS <ai-area>...] [LIBS <target>...]) : the same for analysis/ (va_<area>).
function(velvane_ai_area area)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  string(REPLACE "-" "_" id "${area}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(va_${id} STATIC ${sources})
  target_include_directories(va_${id} PUBLIC "${VELVANE_AI_INCLUDE}" "${VELVANE_CORE_INCLUDE}")
  target_compile_definitions(va_${id} PUBLIC VELVANE_BUNDLE_DIR="${VELVANE_BUNDLE_DIR}")
  set(deps)
  foreach(d IN LISTS ARG_DEPENDS)
    string(REPLACE "-" "_" did "${d}")
    list(APPEND deps va_${did})
  endforeach()
  target_link_libraries(va_${id} PUBLIC ${deps} ${ARG_LIBS} velvane::json Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VELVANE_AI_AREAS va_${id})
endfunction()

# velvane_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
#   One GoogleTest executable, registered with ctest under its label.
function(velvane_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    VELVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELVANE_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VELVANE_BUNDLE_DIR="${VELVANE_BUNDLE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  if(VELVANE_SANITIZE)
    # Font and GLib caches live for the whole process; the leak checker would report them at exit.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizer-leaks.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()

# velvane_program(<name> SOURCES ...) : an executable placed in bundle/bin.
#   Every program joins the target velvane_programs, which ./run.sh builds without the tests.
function(velvane_program name)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VELVANE_BUNDLE_BIN}")
  add_dependencies(velvane_programs ${name})
endfunction()

# Adds every direct subfolder of the calling folder that holds a CMakeLists.txt, in name order.
macro(velvane_add_area_folders)
  file(GLOB _area_children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _area_children)
  foreach(_area_dir ${_area_children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_area_dir}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_area_dir}/CMakeLists.txt")
      add_subdirectory(${_area_dir})
    endif()
  endforeach()
endmacro()
