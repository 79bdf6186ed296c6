// --registry's values: file paths and PostgreSQL URLs, refused ones named,
// and a password never shown.
#include <gtest/gtest.h>

#include "RegistryUrl.h"

namespace kivo::registry {
namespace {

TEST(RegistryUrl, AFilePathIsAnSQLiteRegistryAndAPostgresqlUrlAServer) {
  RegistryUrl url;
  EXPECT_EQ(parse_registry_url("runs/registry.sqlite", url), "");
  EXPECT_EQ(url.engine, Engine::sqlite);
  EXPECT_EQ(url.shown, "runs/registry.sqlite");
  for (const char* text : {"postgresql://kivo@db.example.org:5433/runs", "postgres://db.example.org/runs",
                           "postgresql:///runs?host=/var/run/postgresql"}) {
    EXPECT_EQ(parse_registry_url(text, url), "") << text;
    EXPECT_EQ(url.engine, Engine::postgresql);
    EXPECT_EQ(url.shown, text) << "nothing to mask";
  }
  EXPECT_EQ(archive_registry("runs").location, "runs/registry.sqlite");
}

TEST(RegistryUrl, WhatNamesNoRegistryIsRefusedWithTheReason) {
  RegistryUrl url;
  EXPECT_NE(parse_registry_url("", url), "");
  EXPECT_NE(parse_registry_url("/tmp", url).find("is a directory"), std::string::npos);
  EXPECT_NE(parse_registry_url("mysql://user:secret@host/db", url).find("neither a file path"), std::string::npos);
  EXPECT_EQ(parse_registry_url("mysql://user:secret@host/db", url).find("secret"), std::string::npos);
  const std::string problem = parse_registry_url("postgresql://kivo:hunter22@db:notaport/runs", url);
  EXPECT_NE(problem.find("cannot read the PostgreSQL URL"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("hunter22"), std::string::npos) << problem;
  EXPECT_NE(parse_registry_url("postgresql://kivo:pw%zz@db/runs", url), "") << "a bad percent-encoding";
  EXPECT_NE(parse_registry_url("postgresql://db/runs?no_such_parameter=1", url), "");
}

TEST(RegistryUrl, APasswordIsMaskedWhereverAMessageWouldShowIt) {
  RegistryUrl url;
  ASSERT_EQ(parse_registry_url("postgresql://kivo:s3cr%40t-pw@db.example.org/runs?password=other-pw&sslmode=require",
                               url),
            "");
  EXPECT_EQ(url.shown, "postgresql://kivo:***@db.example.org/runs?password=***&sslmode=require");
  const std::string message = masked(url, "connecting to " + url.location + " failed: password s3cr@t-pw, s3cr%40t-pw "
                                          "or other-pw is wrong");
  for (const char* secret : {"s3cr@t-pw", "s3cr%40t-pw", "other-pw"})
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  EXPECT_NE(message.find(url.shown), std::string::npos) << message;
}

}  // namespace
}  // namespace kivo::registry
