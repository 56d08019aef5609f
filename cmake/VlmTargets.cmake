# Common compile settings of every target of the project.
function(vlm_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# Code the program runs: each function in a section of its own, so that the
# link can place the start's functions together (vlm_startup_order).
function(vlm_program_code target)
  target_compile_options(${target} PRIVATE -ffunction-sections)
endfunction()

# The functions that run from the program's start to its logon window's first
# paint (app/StartupFunctions.txt, written by scripts/startup-order) placed
# first in the target's code, with lld. A start then maps the few pages that
# hold them instead of nearly all of the program's and VLMFoundation's code
# (the kernel maps the pages around each page first touched: the start's
# functions, spread over all of it, touched nearly every group of pages).
# Names the list holds that the target lacks are passed over.
function(vlm_startup_order target)
  if(VLM_HAVE_LLD)
    set(list ${PROJECT_SOURCE_DIR}/app/StartupFunctions.txt)
    target_link_options(${target} PRIVATE -Wl,--symbol-ordering-file=${list} -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
  endif()
endfunction()

# The tests' own sources compile at -O1 (the code under test keeps the build's
# level in its libraries): GoogleTest's expansions cost about twice as much to
# compile at -O2 and gain nothing from it. Debug builds keep -O0.
function(vlm_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
endfunction()

# A GoogleTest binary made of every .cpp file in the given folders.
# EXCLUDE: a regular expression of source paths left out (a sub-folder that
# is a binary of its own).
function(vlm_add_test_binary name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${ARG_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT srcs)
    return()
  endif()
  # Every test binary runs under our own main, which points the home folder
  # at a temporary folder for the whole process.
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/main/TestMain.cpp)
  vlm_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  vlm_test_optimisation(${name})
  # GoogleTest's and QtCore's headers open nearly every test file: compiled
  # once per binary.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <QString> <QStringList> <QByteArray> <QVariant>
                            <QFile> <QFileInfo> <QDir> <QTemporaryDir> <QThread>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# The application's include roots. The areas of app/ include each other's
# headers by area ("shell/OptionsMan.h"), and a target sees only the areas it
# may use: its include root is a folder of the build tree that holds links to
# those areas' folders alone (<build>/app-roots/<name>/<area> -> app/<area>),
# so that an include of any other area does not compile.
#
# vlm_app_root_folder(<variable> <name> <areas...>): makes the root <name>
# holding the areas' links and sets <variable> to its path. A link of an area
# no longer named goes (the link, never the folder it points to).
function(vlm_app_root_folder variable name)
  set(root ${PROJECT_BINARY_DIR}/app-roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(GLOB entries LIST_DIRECTORIES true ${root}/*)
  foreach(entry ${entries})
    get_filename_component(area ${entry} NAME)
    if(IS_SYMLINK ${entry} AND NOT area IN_LIST ARGN)
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(area ${ARGN})
    set(folder ${PROJECT_SOURCE_DIR}/app/${area})
    if(NOT IS_DIRECTORY ${folder})
      message(FATAL_ERROR "include root ${name}: no area ${area} in app/")
    endif()
    set(link ${root}/${area})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} target)
      if(target STREQUAL folder)
        continue()
      endif()
    endif()
    file(CREATE_LINK ${folder} ${link} SYMBOLIC)
  endforeach()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

# vlm_app_root(<target> <name> <areas...>): <target> compiles with the root
# <name> holding the areas. A target that states its root this way takes none
# from the libraries it links (an area linking another area's library does
# not see what that area may use); one that states none (a benchmark, a tool)
# takes the roots of the areas it links.
function(vlm_app_root target name)
  vlm_app_root_folder(root ${name} ${ARGN})
  set_target_properties(${target} PROPERTIES VLM_APP_ROOT ${root})
  target_include_directories(${target} PRIVATE ${root}
                             INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:VLM_APP_ROOT>,>:${root}>)
endfunction()
