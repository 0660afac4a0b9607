// Downloads one address with the installer's HTTP client, trusting the given certificate
// authorities: the body goes to standard output, a failure's text to standard error with exit
// status 1. The old-libcurl tests run it with a stand-in libcurl in place of the system's.
//   download_driver CA_FILE URL

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "base/failure.h"
#include "system/http_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: download_driver CA_FILE URL\n";
    return 2;
  }
  try {
    Vantrell::HttpClient client(Vantrell::HttpClientSettings{argv[1], std::chrono::seconds(20)});
    std::string body;
    client.Get(argv[2], Vantrell::DownloadReceiver{
                            .body = [&](std::span<const char> piece) { body.append(piece.data(), piece.size()); },
                            .restart = [&] { body.clear(); },
                        });
    std::cout << body;
  } catch (...) {
    std::cerr << Vantrell::FailureText(std::current_exception()) << "\n";
    return 1;
  }
  return 0;
}
