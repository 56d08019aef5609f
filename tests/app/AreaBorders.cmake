# The areas' include borders: a one-line source including one header of an
# area, preprocessed with the include folders and definitions of each area's
# libraries (and the program's), must find the header exactly where the area
# may use it. Run by CTest with -DFLAGS=<the libraries' flags, written when
# the build is generated> -DCXX=<the compiler> -DWORK=<a scratch folder>.
cmake_minimum_required(VERSION 3.25)
include(${FLAGS})

# What each library may include: its own area, the shell's, and the areas it
# uses (docs/architecture/application.md).
set(sees_shell shell)
set(sees_browser browser shell)
set(sees_queue queue shell)
set(sees_server server browser shell)
set(sees_sync sync shell)
set(sees_sharing sharing server browser shell)
set(sees_program shell queue browser server sync sharing)

# One header of each area, the probe's include.
set(header_shell shell/Neighbours.h)
set(header_browser browser/FMFileUIController.h)
set(header_queue queue/FMTaskListController.h)
set(header_server server/FMSvrFileUIController.h)
set(header_sync sync/SyncTask.h)
set(header_sharing sharing/FMShareController.h)

file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(library ${VLM_BORDER_LIBRARIES})
  string(REGEX REPLACE "^vlmapp([a-z]+)widgets$" "\\1" area ${library})
  string(REGEX REPLACE "^vlmapp([a-z]+)$" "\\1" area ${area})
  set(arguments -std=c++20 -fPIC -E -o /dev/null)
  foreach(folder ${includes_${library}})
    list(APPEND arguments -I${folder})
  endforeach()
  foreach(definition ${definitions_${library}})
    list(APPEND arguments -D${definition})
  endforeach()
  foreach(other shell browser queue server sync sharing)
    set(probe ${WORK}/${library}-${other}.cpp)
    file(WRITE ${probe} "#include \"${header_${other}}\"\n")
    execute_process(COMMAND ${CXX} ${arguments} ${probe} RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(other IN_LIST sees_${area})
      if(NOT result EQUAL 0)
        message(SEND_ERROR "${library} may include ${header_${other}}, which does not compile:\n${errors}")
        math(EXPR failures "${failures} + 1")
      endif()
    elseif(result EQUAL 0)
      message(SEND_ERROR "${library} may not include ${header_${other}}, yet it compiles")
      math(EXPR failures "${failures} + 1")
    elseif(NOT errors MATCHES "${header_${other}}'?(: No such file or directory| file not found)")
      message(SEND_ERROR "${library}: ${header_${other}} failed for another reason than its border:\n${errors}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures EQUAL 0)
  message(STATUS "every border holds")
endif()
