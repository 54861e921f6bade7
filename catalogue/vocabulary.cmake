# The vocabulary catalogues: enumerations, result codes, commands and products.
target_sources(fpdcatalogue PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CommandCatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EnumCatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ErrorCatalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProductCatalogue.cpp
)

if(FPD_BUILD_TESTS)
  fpd_add_test(catalogue_vocabulary_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/CatalogueIdsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CommandCatalogueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/EnumCatalogueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ErrorCatalogueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ImageTagsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ProductCatalogueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ResultCodesTest.cpp
  )
  target_link_libraries(catalogue_vocabulary_tests PRIVATE fpdcatalogue)
  target_compile_definitions(catalogue_vocabulary_tests PRIVATE
    FPD_CATALOGUE_IDS_HEADER="${PROJECT_SOURCE_DIR}/catalogue/CatalogueIds.h"
    FPD_RESULT_HEADER="${PROJECT_SOURCE_DIR}/include/fpd/FpdResult.h"
    FPD_IMAGE_TAG_HEADER="${PROJECT_SOURCE_DIR}/include/fpd/FpdImageTag.h")
endif()
