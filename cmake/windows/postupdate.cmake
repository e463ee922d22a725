# postupdate.exe, the elevated copy: the post-update program's shared sources over its Windows
# half (src/postupdate/platform/win32), and its suite under Wine.
set(LU_POSTUPDATE ${LU_SOURCE_DIR}/src/postupdate)
add_library(postupdate_core STATIC
  ${LU_POSTUPDATE}/file_transaction.cpp
  ${LU_POSTUPDATE}/folder_handle.cpp
  ${LU_POSTUPDATE}/postupdate_log.cpp
  ${LU_POSTUPDATE}/product_registry.cpp
  ${LU_POSTUPDATE}/signed_package.cpp
  ${LU_POSTUPDATE}/staged_tree.cpp
  ${LU_POSTUPDATE}/text_escape.cpp
  ${LU_POSTUPDATE}/platform/win32/caller_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/folder_entries_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/folder_handle_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/nt_file_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/platform_names_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/product_registry_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/root_folder_win32.cpp
  ${LU_POSTUPDATE}/platform/win32/write_all_win32.cpp)
target_include_directories(postupdate_core PUBLIC ${LU_POSTUPDATE})
# NtCreateFile and RtlNtStatusToDosError come from ntdll.
target_link_libraries(postupdate_core PUBLIC tavcommon_win ntdll)
lu_warnings(postupdate_core)
add_executable(postupdate ${LU_POSTUPDATE}/main.cpp)
target_link_libraries(postupdate PRIVATE postupdate_core)
lu_warnings(postupdate)

# The suite's signed package, signed by the host's openssl with a CA of its own that the prefix
# is made to trust (in a process of its own: Wine reads the root store once per process).
set(LU_POSTUPDATE_PACKAGE ${CMAKE_BINARY_DIR}/bin/postupdate-package)
add_custom_command(
  OUTPUT ${LU_POSTUPDATE_PACKAGE}/package.zip
  COMMAND bash ${LU_TESTS}/postupdate/make_windows_package.sh ${LU_POSTUPDATE_PACKAGE}
  DEPENDS ${LU_TESTS}/postupdate/make_windows_package.sh
  BYPRODUCTS ${LU_POSTUPDATE_PACKAGE}/package.zip.p7s ${LU_POSTUPDATE_PACKAGE}/root.der
             ${LU_POSTUPDATE_PACKAGE}/root.sha256
  COMMENT "Signing the post-update suite's package")
add_custom_target(lu_postupdate_package DEPENDS ${LU_POSTUPDATE_PACKAGE}/package.zip)
add_test(NAME postupdate_trusted_root COMMAND lu_trust_root postupdate-package\\root.der
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(postupdate_trusted_root PROPERTIES
  ENVIRONMENT "${LU_WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine FIXTURES_SETUP postupdate_root)

# Its suite: postupdate.exe copying the signed package's staged files, the copy step alone in a
# process of its own (the suite's own main) for the stops and the refusals, the recovery through
# postupdate.exe. It writes a product key, so no other suite that rewrites
# Software\Quarlo runs beside it.
lu_windows_test(postupdate_win32_test ${LU_TESTS}/postupdate/postupdate_win32_test.cpp)
target_link_libraries(postupdate_win32_test PRIVATE postupdate_core)
add_dependencies(postupdate_win32_test postupdate lu_postupdate_package)
set_tests_properties(postupdate_win32_test PROPERTIES RESOURCE_LOCK quarlo_registry
                     FIXTURES_REQUIRED "wine;trusted_root;postupdate_root")
