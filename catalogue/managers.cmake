# The catalogue managers of a detector object, built from the constant rows,
# and the product geometry functions over them.
target_sources(fpdcatalogue PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FpdAttrManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FpdCmdManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FpdEnumManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FpdErrorManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FpdProdManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProductGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuotedText.cpp
)

if(FPD_BUILD_TESTS)
  fpd_add_test(catalogue_manager_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/CatalogueManagersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ProductGeometryTest.cpp
  )
  target_link_libraries(catalogue_manager_tests PRIVATE fpdcatalogue)
endif()
