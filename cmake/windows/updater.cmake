# The updater, liveUpdate.exe, for Windows: the usage statistics, the dialog and its widgets
# (liveupdate_core_win, the library the dialog suites link as on Linux), the 13 translations
# and the entry point, over the core library (tavcommon_win) and the window framework
# (tavmfc_win). It loads utilities.dll from its own folder (bin/) as the Linux updater loads
# libutilities.so.
set(LU_UPDATER ${LU_SOURCE_DIR}/src/liveUpdate)

# The translations are compiled by the build machine's lrelease (Qt's own tools are not part of
# the static Qt for Windows); the files it writes are the same on every platform.
find_program(LU_LRELEASE NAMES lrelease-qt5 lrelease PATHS /usr/lib/qt5/bin NO_CMAKE_FIND_ROOT_PATH
             REQUIRED)
set(LU_LANGUAGES BRA CHS CHT CSY ENU ESP FRA GER ITA JPN POL RUS SVE)
set(LU_QM_DIR ${CMAKE_CURRENT_BINARY_DIR}/updater/QLanguage)
file(MAKE_DIRECTORY ${LU_QM_DIR})
set(LU_QM_FILES)
set(LU_QRC_ENTRIES)
foreach(lang ${LU_LANGUAGES})
  set(ts ${LU_UPDATER}/resources/QLanguage/update_${lang}.ts)
  set(qm ${LU_QM_DIR}/update_${lang}.qm)
  add_custom_command(OUTPUT ${qm}
    COMMAND ${LU_LRELEASE} -silent ${ts} -qm ${qm}
    DEPENDS ${ts} VERBATIM)
  list(APPEND LU_QM_FILES ${qm})
  string(APPEND LU_QRC_ENTRIES
    "    <file alias=\"QLanguage/update_${lang}.qm\">QLanguage/update_${lang}.qm</file>\n")
endforeach()
# Embedded at ":/liveUpdate/resources/QLanguage/update_<lang>.qm", as on Linux.
set(LU_TRANSLATIONS_QRC ${CMAKE_CURRENT_BINARY_DIR}/updater/liveupdate_translations.qrc)
file(CONFIGURE OUTPUT ${LU_TRANSLATIONS_QRC} CONTENT
  "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/liveUpdate/resources\">\n${LU_QRC_ENTRIES}  </qresource>\n</RCC>\n")
set_source_files_properties(${LU_QM_FILES} PROPERTIES GENERATED TRUE)
qt5_add_resources(LU_TRANSLATION_SOURCES ${LU_TRANSLATIONS_QRC})
# rcc reads the compiled files: they come first.
set_property(SOURCE ${LU_TRANSLATION_SOURCES} APPEND PROPERTY OBJECT_DEPENDS ${LU_QM_FILES})
add_custom_target(liveupdate_translations_win DEPENDS ${LU_QM_FILES})

add_library(liveupdate_stats_win STATIC
  ${LU_UPDATER}/data_statistics_manager.cpp ${LU_UPDATER}/data_statistics_manager.h
  ${LU_UPDATER}/statistics_attachment.cpp ${LU_UPDATER}/statistics_attachment.h)
set_target_properties(liveupdate_stats_win PROPERTIES AUTOMOC ON)
target_include_directories(liveupdate_stats_win PUBLIC ${LU_SOURCE_DIR}/src)
target_link_libraries(liveupdate_stats_win PUBLIC Qt5::Core tavcommon_win)
lu_warnings(liveupdate_stats_win)

add_library(liveupdate_core_win STATIC
  ${LU_UPDATER}/advertisement_client.cpp ${LU_UPDATER}/advertisement_client.h
  ${LU_UPDATER}/advertisement_feed.cpp ${LU_UPDATER}/advertisement_feed.h
  ${LU_UPDATER}/advertising_view.cpp ${LU_UPDATER}/advertising_view.h ${LU_UPDATER}/advertising_view.ui
  ${LU_UPDATER}/app_globals.cpp ${LU_UPDATER}/app_globals.h
  ${LU_UPDATER}/brand_rules.cpp ${LU_UPDATER}/brand_rules.h
  ${LU_UPDATER}/liveupdatedlg.cpp ${LU_UPDATER}/liveupdatedlg.h ${LU_UPDATER}/liveupdatedlg.ui
  ${LU_UPDATER}/local8.h
  ${LU_UPDATER}/qtsingleapplication.cpp ${LU_UPDATER}/qtsingleapplication.h
  ${LU_UPDATER}/recommend_widget.cpp ${LU_UPDATER}/recommend_widget.h
  ${LU_UPDATER}/recommend_widget.ui ${LU_UPDATER}/recommend_widget_item.ui
  ${LU_UPDATER}/recommendation_feed.cpp ${LU_UPDATER}/recommendation_feed.h
  ${LU_UPDATER}/startup.cpp ${LU_UPDATER}/startup.h
  ${LU_UPDATER}/update_item_info.cpp ${LU_UPDATER}/update_item_info.h
  ${LU_UPDATER}/update_queue.cpp
  ${LU_UPDATER}/update_steps.cpp ${LU_UPDATER}/update_steps.h
  ${LU_UPDATER}/update_table_view.cpp ${LU_UPDATER}/update_table_view.h
  ${LU_UPDATER}/version_check.cpp ${LU_UPDATER}/version_check.h
  ${LU_UPDATER}/web_link.cpp ${LU_UPDATER}/web_link.h
  ${LU_TRANSLATION_SOURCES})
set_target_properties(liveupdate_core_win PROPERTIES AUTOMOC ON AUTOUIC ON)
add_dependencies(liveupdate_core_win liveupdate_translations_win)
target_include_directories(liveupdate_core_win PUBLIC ${LU_SOURCE_DIR}/src)
target_link_libraries(liveupdate_core_win PUBLIC tavmfc_win tavcommon_win liveupdate_stats_win Qt5::Widgets
  PRIVATE PkgConfig::TINYXML PkgConfig::MINIZIP)
lu_warnings(liveupdate_core_win)

# A window program: no console comes with it.
add_executable(liveUpdate WIN32 ${LU_UPDATER}/main.cpp)
target_link_libraries(liveUpdate PRIVATE liveupdate_core_win liveupdate_stats_win)
add_dependencies(liveUpdate utilities)
lu_warnings(liveUpdate)

# liveUpdate.exe itself on the display: it starts, shows the dialog (the picture is kept in
# screenshots/), keeps to one instance and ends by its close button.
add_test(NAME updater_smoke
         COMMAND ${LU_ON_XVFB} bash ${LU_TESTS}/windows/updater_smoke_test.sh
                 ${CMAKE_CROSSCOMPILING_EMULATOR} ${CMAKE_BINARY_DIR}/bin ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(updater_smoke PROPERTIES
  ENVIRONMENT "${LU_GUI_ENVIRONMENT}" FIXTURES_REQUIRED wine_gui RESOURCE_LOCK wine_gui TIMEOUT 300)

# The dialog's suites from tests/liveupdate, drawn by the Windows platform of Qt on the display:
# the dialog against the host's test server (lu_host_server, download_suites.cmake), with the
# products in the prefix's registry.
set(LU_DIALOG_TESTS ${LU_TESTS}/liveupdate)
add_executable(dialog_tests
  ${LU_DIALOG_TESTS}/dialog_test.cpp ${LU_DIALOG_TESTS}/dialog_geometry_test.cpp
  ${LU_DIALOG_TESTS}/dialog_access_test.cpp
  ${LU_DIALOG_TESTS}/liveupdate_fixture.cpp ${LU_DIALOG_TESTS}/liveupdate_fixture.h
  ${LU_TESTS}/support/temp_dir.cpp)
set_target_properties(dialog_tests PROPERTIES AUTOMOC ON)
target_include_directories(dialog_tests PRIVATE ${LU_TESTS})
target_link_libraries(dialog_tests PRIVATE liveupdate_core_win lu_host_test_server Qt5::Test gtest gtest_main)
add_dependencies(dialog_tests utilities lu_host_server)
lu_warnings(dialog_tests)
add_test(NAME dialog_tests
         COMMAND ${LU_ON_XVFB} ${LU_HOST_SERVER_DIR}/lu_host_server ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:dialog_tests>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(dialog_tests PROPERTIES
  ENVIRONMENT "${LU_GUI_ENVIRONMENT}" FIXTURES_REQUIRED wine_gui RESOURCE_LOCK wine_gui TIMEOUT 300)
