/*
 * Copies each constant product row into a ProductDef of its own, turning the two mode lists into
 * sets, and moves it into the base table.
 */
#include "catalogue/FpdProdManager.h"

#include <utility>

#include "catalogue/ProductCatalogue.h"

void CFpdProdManager::BuildTable()
{
    for (const catalogue::ProductRow& row : catalogue::ProductRows()) {
        ProductDef product;
        product.prodNo = row.prodNo;
        product.key = row.key;
        product.model = row.model;
        product.FullWidth = row.FullWidth;
        product.FullHeight = row.FullHeight;
        product.DummyTop = row.DummyTop;
        product.DummyBottom = row.DummyBottom;
        product.DummyLeft = row.DummyLeft;
        product.DummyRight = row.DummyRight;
        product.AfeChSize = row.AfeChSize;
        product.GateSize = row.GateSize;
        product.GateEdge = row.GateEdge;
        product.PixelSize = row.PixelSize;
        product.BitDepth = row.BitDepth;
        product.DataBytesPerPacket = row.DataBytesPerPacket;
        product.TotalPacketNumber = row.TotalPacketNumber;
        product.ReXferMode = row.ReXferMode;
        product.DriveMode = row.DriveMode;
        // Values() spans just the first count entries of the 16-slot array. The unused slots hold
        // 0 and would otherwise add mode 0: a list built with Modes(1, 3) inserts only 1 and 3.
        for (int32_t mode : row.binning.Values()) product.binningModes.insert(mode);
        for (int32_t mode : row.zoom.Values()) product.zoomModes.insert(mode);
        AddProduct(std::move(product));
    }
}
