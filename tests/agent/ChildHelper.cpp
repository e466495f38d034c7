// Stands in for the tool's own executable in child-run tests: started as
// "internal-mcp-agent REQUEST", it does what the request's arguments name.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "internal-mcp-agent") return 64;
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json request = nlohmann::json::parse(text.str());
    const std::string action = request["arguments"][0];
    const long count = request["arguments"].size() > 1 ? std::stol(request["arguments"][1].get<std::string>()) : 0;
    if (action == "stdout") {
        std::string bytes(static_cast<size_t>(count), 'x');
        fwrite(bytes.data(), 1, bytes.size(), stdout);
        return 0;
    }
    if (action == "stderr") {
        std::string bytes(static_cast<size_t>(count), 'e');
        fwrite(bytes.data(), 1, bytes.size(), stderr);
        puts("{}");
        return 0;
    }
    if (action == "fail-after-reply") {
        puts("{\"status\":\"ready\"}");
        return 1;
    }
    if (action == "wait-input") {  // ends when its input closes
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        return 75;
    }
    return 2;
}
