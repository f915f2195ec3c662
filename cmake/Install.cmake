# cmake --install puts the headers, the shared objects, the command, a CMake
# package (find_package(Velmora3), target Velmora3::platform) and velmora3.pc in
# place. The modules lie beside libv3platform.so, where the runtime looks.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/velmora3 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS v3platform v3_api EXPORT Velmora3Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS velmora3 velmora3engine LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET velmora3codecs)
  install(TARGETS velmora3codecs LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT Velmora3Targets NAMESPACE Velmora3:: FILE Velmora3Targets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora3)
file(WRITE ${CMAKE_BINARY_DIR}/Velmora3Config.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/Velmora3Targets.cmake")
if(NOT TARGET Velmora3::platform AND TARGET Velmora3::v3platform)
  add_library(Velmora3::platform INTERFACE IMPORTED)
  set_target_properties(Velmora3::platform PROPERTIES INTERFACE_LINK_LIBRARIES Velmora3::v3platform)
endif()
]=])
configure_package_config_file(${CMAKE_BINARY_DIR}/Velmora3Config.cmake.in
  ${CMAKE_BINARY_DIR}/Velmora3Config.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora3)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/Velmora3ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/Velmora3Config.cmake ${CMAKE_BINARY_DIR}/Velmora3ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora3)

# The .pc file finds the prefix from its own place, so a moved prefix still
# works. It sets no language standard: the headers compile as C++17 or later and
# as C11. Outside the system's library folders the program would not find
# libv3platform.so at run time, so Libs carries an rpath to libdir there.
file(RELATIVE_PATH v3_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
set(V3_PC_RPATH "-Wl,-rpath,\${libdir}")
foreach(dir ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  if(dir STREQUAL "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(V3_PC_RPATH "")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/velmora3.pc.in [=[
prefix=${pcfiledir}/@v3_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: velmora3
Description: @PROJECT_DESCRIPTION@
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lv3platform @V3_PC_RPATH@
Cflags: -I${includedir}
]=])
configure_file(${CMAKE_BINARY_DIR}/velmora3.pc.in ${CMAKE_BINARY_DIR}/velmora3.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velmora3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
