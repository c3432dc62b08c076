// Scratch directories and whole-file reads and writes for the tests.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// A fresh directory, removed with its contents at the end of the test.
struct TempDir {
   std::string path;
   TempDir()
   {
      char name[] = "/tmp/dweaver-test-XXXXXX";
      path = mkdtemp(name);
   }
   ~TempDir()
   {
      const std::string command = "rm -rf '" + path + "'";
      if (system(command.c_str()) != 0) {
      }
   }
   std::string file(const std::string &name) const { return path + "/" + name; }
   // The names in the directory, or in its subdirectory `sub`.
   std::set<std::string> names(const std::string &sub = "") const
   {
      std::set<std::string> found;
      if (DIR *d = opendir(sub.empty() ? path.c_str() : file(sub).c_str())) {
         while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
               found.insert(e->d_name);
         closedir(d);
      }
      return found;
   }
};

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
   std::ofstream out(path, std::ios::binary);
   out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
