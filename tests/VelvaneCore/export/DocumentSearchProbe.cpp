// Searches one PDF for a few queries and prints the counts; run over the corpus to show that
// every document gets an answer or a clear refusal.
//   document_search_probe <pdf> [query...]
#include <iostream>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentSearch.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<std::string> queries;
    for (int i = 2; i < argc; ++i) queries.push_back(argv[i]);
    if (queries.empty()) queries = {"the", "的", "a"};
    try {
        for (const std::string& query : queries) {
            velvane::core::DocumentSearchResult result = velvane::core::DocumentSearch::search(query, argv[1], {}, {}, {});
            std::cout << query << ": " << result.hits.size() << " hits, " << result.unsearchablePages.size()
                      << " pages without text" << (result.truncated ? ", truncated" : "") << "\n";
        }
    } catch (const velvane::core::RedactError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
