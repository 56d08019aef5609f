// velmora-service --data DIR [--port N] [--web-port N] [--seed FILE] [--threads N]
//                 [--tls-cert PEM --tls-key PEM]
// Runs the service emulator on 127.0.0.1 until interrupted. The first line on
// stdout names the address of the working host (the one to give the client),
// the second the web-application host that its redirect names. With a
// certificate and its key, both listeners speak TLS.
#include "Service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: velmora-service --data DIR [--port N] [--web-port N] [--seed FILE] [--threads N]"
                 " [--tls-cert PEM --tls-key PEM]\n");
}

}  // namespace

int main(int argc, char** argv) {
    velmora::ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if ((arg == "--data" || arg == "--port" || arg == "--web-port" || arg == "--seed" || arg == "--threads" ||
             arg == "--tls-cert" || arg == "--tls-key") &&
            !(v = next())) {
            usage();
            return 2;
        }
        if (arg == "--data")
            options.dataDir = v;
        else if (arg == "--seed")
            options.seedFile = v;
        else if (arg == "--tls-cert")
            options.tlsCertFile = v;
        else if (arg == "--tls-key")
            options.tlsKeyFile = v;
        else if (arg == "--port" || arg == "--web-port" || arg == "--threads") {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (!end || *end || n < 0 || n > 65535) {
                usage();
                return 2;
            }
            (arg == "--port"       ? options.port
             : arg == "--web-port" ? options.webPort
                                   : options.threads) = static_cast<int>(n);
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (options.dataDir.empty() || options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
        usage();
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    velmora::Service service;
    std::string error;
    if (!service.start(options, &error)) {
        std::fprintf(stderr, "velmora-service: %s\n", error.c_str());
        return 1;
    }
    std::printf("velmora-service listening on %s\n", service.hostPort().c_str());
    std::printf("web application on %s\n", service.webHostPort().c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&signals, &sig);
    service.stop();
    return 0;
}
