// page-asset-check FILE: runs the copied-page store's page check on any PDF, as if the file were
// the page.pdf of a stored copied page. Prints "ok" or the refusal; exit 0 either way, so a run
// over a set of PDFs shows only crashes and hangs as failures.
#include <cstdio>
#include <exception>
#include <string>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/page-transfer/PageTransferStore.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace velvane::core;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: page-asset-check FILE\n");
        return 2;
    }
    try {
        std::string pdf = PrivateFiles::read(argv[1], PageTransferStore::pdfLimit);
        PageTransferSnapshot snapshot;
        snapshot.pdfHash = FileDigest::sha256Hex(pdf);
        PageTransferStore::validateAssetPDF(pdf, snapshot);
        std::printf("ok\n");
    } catch (const std::exception& error) {
        std::printf("refused: %s\n", error.what());
    }
    return 0;
}
