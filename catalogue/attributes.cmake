# The attribute catalogue: one row array, its rows kept in one source per id block.
target_sources(fpdcatalogue PRIVATE
  AttrCatalogue.cpp
  AttrCatalogue.h
  AttrRowsConfig.inc
  AttrRowsProduct.inc
  AttrRowsUserRom.inc
  AttrRowsFactoryRom.inc
  AttrRowsDevice.inc
)

if(FPD_BUILD_TESTS)
  fpd_add_test(catalogue_attr_tests tests/AttrCatalogueTest.cpp)
  target_link_libraries(catalogue_attr_tests PRIVATE fpdcatalogue)
endif()
