# The demo world's Windows programs and the whole journey of an update through them under Wine:
# Quarlo Demo 1.0.0.0 and 1.0.0.1 (the Qt product, which records its version in the real
# registry) into demo/<version>/, and the installers of Quarlo Notes 2.1.0.0 and Quarlo Backup
# 3.0.0.0 into demo/installers/ (the journey signs them with its own CA).
set(LU_DEMO ${LU_SOURCE_DIR}/tools/quarlo-demo)
foreach(version 1.0.0.0 1.0.0.1)
  set(target quarlo-demo-${version})
  add_executable(${target} WIN32 ${LU_DEMO}/main.cpp ${LU_DEMO}/version_record.h
                 ${LU_DEMO}/version_record_win32.cpp)
  target_compile_definitions(${target} PRIVATE QUARLO_DEMO_VERSION="${version}")
  target_link_libraries(${target} PRIVATE tavcommon_win Qt5::Widgets)
  # Without its debugging information: the product is what the update patches and downloads.
  target_link_options(${target} PRIVATE -s)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME quarlo-demo
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/demo/${version})
  lu_warnings(${target})
endforeach()

# lu_demo_installer(FILE_NAME "PRODUCT NAME" ID VERSION): demo/installers/FILE_NAME.exe.
function(lu_demo_installer file name id version)
  set(target demo-installer-${id})
  add_executable(${target} WIN32 ${LU_DEMO}/installer_win32.cpp)
  target_compile_definitions(${target} PRIVATE "QUARLO_PRODUCT_NAME=\"${name}\""
                             QUARLO_PRODUCT_ID="${id}" QUARLO_PRODUCT_VERSION="${version}")
  target_link_libraries(${target} PRIVATE advapi32 shell32)
  # Small, as a download at the demo server's rate should be.
  target_link_options(${target} PRIVATE -municode -static -s)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${file}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/demo/installers)
  lu_warnings(${target})
endfunction()
lu_demo_installer(Quarlo_Notes_2100_setup "Quarlo Notes" 51 2.1.0.0)
lu_demo_installer(Quarlo_Backup_3000_setup "Quarlo Backup" 60 3.0.0.0)
add_custom_target(demo_world DEPENDS quarlo-demo-1.0.0.0 quarlo-demo-1.0.0.1 demo-installer-51
                                     demo-installer-60)

# The journey, against the Linux build's release server (its liveupdate-tool also makes and
# signs the packages), in a Wine prefix of its own that the script makes afresh; it draws, so it
# holds the dialog suites' lock.
set(LU_LINUX_TOOL ${LU_SOURCE_DIR}/build/bin/liveupdate-tool CACHE FILEPATH
    "The Linux build's liveupdate-tool: the demo journey's release server and package maker")
add_test(NAME demo_journey
         COMMAND ${LU_ON_XVFB} bash ${LU_TESTS}/windows/demo_journey.sh
                 ${CMAKE_CROSSCOMPILING_EMULATOR} ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/demo
                 ${LU_LINUX_TOOL} ${CMAKE_BINARY_DIR}/journey ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(demo_journey PROPERTIES
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-journey;${LU_WINEDEBUG};WINEDLLOVERRIDES=mscoree,mshtml="
  RESOURCE_LOCK wine_gui TIMEOUT 600)
