# The Windows program folder (cmake --install into it): the two programs, the
# Qt DLLs and plugins they load, mingw-w64's runtime, Qt's Chinese
# translation beside the program. scripts/build-windows.sh zips the folder
# and makes the installer from it (package/zentor.nsi).
install(TARGETS zentor zentor-admin RUNTIME DESTINATION .)

get_target_property(_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qtcore_dll)
  get_target_property(_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(_qt_bin "${_qtcore_dll}" DIRECTORY)
get_filename_component(_qt_prefix "${_qt_bin}" DIRECTORY)
foreach(_m Core Gui Widgets Sql)
  install(FILES ${_qt_bin}/Qt6${_m}.dll DESTINATION .)
endforeach()
install(FILES ${_qt_prefix}/plugins/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${_qt_prefix}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles)
install(FILES ${_qt_prefix}/plugins/sqldrivers/qsqlodbc.dll ${_qt_prefix}/plugins/sqldrivers/qsqlite.dll
        DESTINATION sqldrivers)

# The compiler's runtime DLLs, where the cross compiler keeps them.
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll} OUTPUT_VARIABLE _path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    file(GLOB _path /usr/${CMAKE_C_COMPILER_TARGET}/lib/${_dll} /usr/x86_64-w64-mingw32/lib/${_dll}
         /usr/lib/gcc/x86_64-w64-mingw32/*-posix/${_dll})
    list(GET _path 0 _path)
  endif()
  install(FILES ${_path} DESTINATION .)
endforeach()

set(ZENTOR_QT_TRANSLATION /usr/share/qt6/translations/qtbase_zh_CN.qm CACHE FILEPATH
    "Qt's Chinese translation shipped beside the Windows program")
install(FILES ${ZENTOR_QT_TRANSLATION} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/resources/zentor.ico ${PROJECT_SOURCE_DIR}/package/copyright DESTINATION .)
