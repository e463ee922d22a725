# The dialog's window framework for Windows, against the static Qt that
# scripts/build-qt-windows.sh builds from Debian's source (LU_WINDOWS_QT_PREFIX, its install
# folder): the frame, shadow, style sheets and widget helpers (tavmfc), the skin preview and the
# framework's suites, run under Wine on an Xvfb display of their own.
#
# A static Qt brings its platform plugin (qwindows) into every program through Qt's own CMake
# files; nothing beside the programs is needed at run time.

list(APPEND CMAKE_FIND_ROOT_PATH ${LU_WINDOWS_QT_PREFIX})
find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets Test)
# The host's moc, rcc and uic are the ones the Qt build made for the build machine.
set(LU_TAVMFC ${LU_SOURCE_DIR}/src/tavmfc)

add_library(tavmfc_resources_win OBJECT ${LU_TAVMFC}/tavmfc.qrc ${LU_TAVMFC}/skins.qrc)
set_target_properties(tavmfc_resources_win PROPERTIES AUTORCC ON)
target_link_libraries(tavmfc_resources_win PRIVATE Qt5::Core)

add_library(tavmfc_win STATIC
  ${LU_TAVMFC}/desktop.cpp ${LU_TAVMFC}/desktop.h
  ${LU_TAVMFC}/dpiscale.cpp ${LU_TAVMFC}/dpiscale.h
  ${LU_TAVMFC}/qmoveablenoborderswnd.cpp ${LU_TAVMFC}/qmoveablenoborderswnd.h
  ${LU_TAVMFC}/qshadowwnd.cpp ${LU_TAVMFC}/qshadowwnd.h
  ${LU_TAVMFC}/qstylesheetloader.cpp ${LU_TAVMFC}/qstylesheetloader.h
  ${LU_TAVMFC}/widgetutils.cpp ${LU_TAVMFC}/widgetutils.h)
set_target_properties(tavmfc_win PROPERTIES AUTOMOC ON)
target_include_directories(tavmfc_win PUBLIC ${LU_SOURCE_DIR}/src)
target_link_libraries(tavmfc_win PUBLIC Qt5::Widgets PRIVATE dwmapi)
target_sources(tavmfc_win INTERFACE $<TARGET_OBJECTS:tavmfc_resources_win>)
lu_warnings(tavmfc_win)

set(LU_TOOLS ${LU_SOURCE_DIR}/tools)
add_executable(skin-preview ${LU_TOOLS}/skin-preview/main.cpp
  ${LU_TOOLS}/skin-preview/previewdialog.cpp ${LU_TOOLS}/skin-preview/previewdialog.h)
set_target_properties(skin-preview PROPERTIES AUTOMOC ON)
target_link_libraries(skin-preview PRIVATE tavmfc_win)
lu_warnings(skin-preview)

add_executable(skin-images ${LU_TOOLS}/skin-images/main.cpp)
target_link_libraries(skin-images PRIVATE Qt5::Gui)
lu_warnings(skin-images)

# The dialog's suites draw, so they run in a Wine prefix of their own whose server starts and
# ends on the suite's own Xvfb display (on_xvfb.sh), one suite at a time.
set(LU_GUI_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-gui)
set(LU_GUI_ENVIRONMENT "WINEPREFIX=${LU_GUI_PREFIX}" "${LU_WINEDEBUG}" "WINEDLLOVERRIDES=mscoree,mshtml=")
set(LU_ON_XVFB bash ${LU_TESTS}/windows/on_xvfb.sh)

# Wine finds no Arial, the skins' font, and would draw the dialog with a serif fallback: the
# prefix maps Arial to DejaVu Sans, as fontconfig does on Linux.
add_test(NAME wine_gui_prefix
         COMMAND ${LU_ON_XVFB} ${CMAKE_CROSSCOMPILING_EMULATOR} reg add
                 "HKCU\\Software\\Wine\\Fonts\\Replacements" /v Arial /t REG_SZ /d "DejaVu Sans" /f)
set_tests_properties(wine_gui_prefix PROPERTIES
  ENVIRONMENT "${LU_GUI_ENVIRONMENT}" FIXTURES_SETUP wine_gui RESOURCE_LOCK wine_gui)

add_executable(tavmfc_tests
  ${LU_TESTS}/tavmfc/stylesheet_test.cpp ${LU_TESTS}/tavmfc/frame_test.cpp
  ${LU_TESTS}/tavmfc/widgetutils_test.cpp ${LU_TESTS}/tavmfc/resources_test.cpp)
target_include_directories(tavmfc_tests PRIVATE ${LU_TESTS})
target_link_libraries(tavmfc_tests PRIVATE tavmfc_win Qt5::Test gtest gtest_main)
# The image generator lies beside the suite (both in bin/), which runs there.
target_compile_definitions(tavmfc_tests PRIVATE SKIN_IMAGES_TOOL="skin-images.exe")
add_dependencies(tavmfc_tests skin-images)
lu_warnings(tavmfc_tests)
# Left out under Wine: maximising. Without a window manager on the display Wine takes the
# maximised state back at once (the frame keeps the maximised size in the normal state), which
# says nothing about Windows; Linux runs the case.
add_test(NAME tavmfc_tests
         COMMAND ${LU_ON_XVFB} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tavmfc_tests>
                 --gtest_filter=-FrameTest.MaximiseAndRestoreReturnPositionAndSize
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(tavmfc_tests PROPERTIES
  ENVIRONMENT "${LU_GUI_ENVIRONMENT}" FIXTURES_REQUIRED wine_gui RESOURCE_LOCK wine_gui TIMEOUT 300)

# The four skins in the preview at two densities: each picture is drawn, none equals another,
# and the dialog has the size the Linux build gives it.
add_test(NAME skin_preview
         COMMAND ${LU_ON_XVFB} bash ${LU_TESTS}/windows/skin_preview_test.sh
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:skin-preview>
                 ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(skin_preview PROPERTIES
  ENVIRONMENT "${LU_GUI_ENVIRONMENT}" FIXTURES_REQUIRED wine_gui RESOURCE_LOCK wine_gui TIMEOUT 300)

# The updater itself, liveUpdate.exe, and its suites.
include(${CMAKE_CURRENT_LIST_DIR}/updater.cmake)

# The demo world's programs and the journey of an update through them.
include(${CMAKE_CURRENT_LIST_DIR}/demo.cmake)
