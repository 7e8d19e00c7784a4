// Tile sources: templates in every dialect against URLs written out by hand, the refusals, the
// services whose terms forbid bulk downloading, and the sources file and project file round trip.
#include "engine/TileSource.h"

#include <functional>

#include <gtest/gtest.h>

#include "engine/SourcesFile.h"
#include "tests/support/TempDir.h"

namespace quarrow {
namespace {

TEST(TileSource, TemplatesOfEveryDialectExpand) {
    const std::vector<std::string> abc = {"a", "b", "c"};
    struct Case {
        const char* Template;
        int Z, X, Y;
        const char* Url;
    };
    // clang-format off
    //  template                                                 z  x  y  URL
    const Case cases[] = {
        {"https://t.example/{z}/{x}/{y}.png",                    3, 3, 5, "https://t.example/3/3/5.png"},
        {"https://t.example/{zoom}/{x}/{-y}.png",                3, 3, 5, "https://t.example/3/3/2.png"},
        {"http://t.example/tiles/{q}.jpg?g=1{r}",                3, 3, 5, "http://t.example/tiles/213.jpg?g=1"},
        {"https://{s}.t.example/{z}/{x}/{y}.png",                3, 3, 5, "https://c.t.example/3/3/5.png"},
        {"https://{s}.t.example/{z}/{x}/{y}.png",                3, 4, 5, "https://a.t.example/3/4/5.png"},
        {"http://{$serverpart}.t.example/{$z}/{$x}/{$y}",        1, 0, 1, "http://b.t.example/1/0/1"},
        {"http://t.example/{$q}",                                1, 1, 0, "http://t.example/1"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_FALSE(CheckTemplate(c.Template, true)) << c.Template;
        EXPECT_EQ(c.Url, ExpandTemplate(c.Template, c.Z, c.X, c.Y, abc)) << c.Template;
    }
}

TEST(TileSource, UnusableTemplatesAndForbiddingServicesAreNamed) {
    EXPECT_EQ("The URL template names the unknown placeholder {width}.",
              CheckTemplate("https://t.example/{z}/{x}/{y}/{width}", true).value_or(""));
    EXPECT_EQ("The URL template must name the tile's zoom, x and y ({z}, {x}, {y}) or its "
              "quadkey ({q}).",
              CheckTemplate("https://t.example/{z}/{x}.png", true).value_or(""));
    EXPECT_EQ("The URL template must begin with http:// or https://, not ftp://.",
              CheckTemplate("ftp://t.example/{z}/{x}/{y}", true).value_or(""));
    EXPECT_EQ("The URL template names a subdomain ({s}) but the source lists none.",
              CheckTemplate("https://{s}.t.example/{z}/{x}/{y}", false).value_or(""));
    EXPECT_EQ("The URL template has a brace without its partner.",
              CheckTemplate("https://t.example/{z/{x}/{y}", false).value_or(""));

    TileSource source;
    source.Name = "OSM";
    for (const char* forbidding :
         {"https://{s}.tile.openstreetmap.org/{z}/{x}/{y}.png",
          "https://tile.openstreetmap.org/{z}/{x}/{y}.png", "http://TILE.OSM.ORG:80/{z}/{x}/{y}",
          "https://tile.openstreetmap.org./{z}/{x}/{y}.png"}) {
        source.Templates[0] = forbidding;
        EXPECT_TRUE(RefusedService(source).value_or("").starts_with("\"OSM\" fetches from tile."))
            << forbidding;
    }
    for (const char* allowed : {"https://mytile.openstreetmap.org/{z}/{x}/{y}.png",
                                "https://tile.openstreetmap.org.example/{z}/{x}/{y}.png"}) {
        source.Templates[0] = allowed;
        EXPECT_FALSE(RefusedService(source)) << allowed;
    }
}

TEST(TileSource, NoFieldCanWriteWhatItDoesNotShowOrSayWhatItIsNot) {
    const auto fault = [](const std::function<void(TileSource&)>& change) {
        TileSource source;
        source.Name = "Topo";
        source.Templates[0] = "https://topo.example/{z}/{x}/{y}.png";
        change(source);
        return CheckSource(source).value_or("");
    };
    using S = TileSource&;
    // clang-format off
    const std::pair<std::function<void(S)>, std::string> cases[] = {
        {[](S s) { s.Attribution = "(c) Topo\r\n[Evil]\r\nMapView=http://evil/{z}/{x}/{y}"; },
         "The attribution holds a line break or another control character."},
        {[](S s) { s.Name = "Topo\x1b[31m"; },
         "A source's name cannot hold \"[\", \"]\" or a line break."},
        {[](S s) { s.Referer = std::string("https://a.example/\0", 19); },
         "The Referer holds a line break or another control character."},
        {[](S s) { s.UserAgent = "Me\x7f"; },
         "The User-Agent holds a line break or another control character."},
        {[](S s) { s.Headers = {{"Host", "evil.example"}}; },
         "Header 1 names Host, which Quarrow sets itself: a source cannot set it."},
        {[](S s) { s.Headers = {{"X-A", "1"}, {"proxy-authorization", "Basic eA=="}}; },
         "Header 2 names Proxy-Authorization, which Quarrow sets itself: a source cannot set it."},
        {[](S s) { s.Headers = {{"X-A", "a\vb"}}; },
         "Header 1 (X-A) holds a line break or another control character."},
        {[](S s) { s.Templates[0] = "https://user:pass@topo.example/{z}/{x}/{y}.png"; },
         "Map view: The URL template names a user name or password (user:pass@host): Quarrow "
         "sends no credentials in URLs. Give them as a header."},
        {[](S s) { s.Templates[0] = "https://[2001:db8::1]/{z}/{x}/{y}.png"; },
         "Map view: IPv6 addresses are not supported: give the service's host name."},
        {[](S s) { s.Templates[0] = "https://topo.example:65536/{z}/{x}/{y}.png"; },
         "Map view: The URL template's port \"65536\" is not a port (1 to 65535)."},
        {[](S s) { s.Templates[0] = "https://topo.example/{z}/{x}/{y}.png?" + std::string(2040, 'k'); },
         "Map view: The URL template is longer than 2047 characters."},
        {[](S s) { s.Headers = {{"X-Tab", "a\tb"}}; s.Attribution = "(c) Topo \xc2\xa9"; }, ""},
    };
    // clang-format on
    for (const auto& [change, expected] : cases)
        EXPECT_EQ(expected, fault(change));
}

TEST(TileSource, SourcesAndATasksSourceSurviveTheirFiles) {
    test::TempDir folder;
    TileSource full;
    full.Name = "A source with every key";
    full.Templates = {"https://{s}.m.example/{z}/{x}/{y}.png", "", "https://s.example/{q}.jpg"};
    full.Subdomains = {"a", "b"};
    full.Format = "jpg";
    full.MinZoom = 2;
    full.MaxZoom = 19;
    full.Bounds = GeoBounds{-10.5, 35, 30.25, 60};
    full.Workers = 4;
    full.TileDelayMs = 300;
    full.UserAgent = "Agent/2";
    full.Referer = "https://m.example/";
    full.Headers = {{"X-Key", "k"}, {"Accept-Language", "en"}};
    full.Attribution = "(c) Example";
    TileSource plain;
    plain.Name = "A source with one template";
    plain.Templates[1] = "http://p.example/{z}/{x}/{y}.png";
    WriteSources(folder.Path() + "sources.ini", {full, plain});
    EXPECT_EQ((std::vector<TileSource>{full, plain}), ReadSources(folder.Path() + "sources.ini"));

    // A hand-edited section that is no source is left out, and said so.
    test::WriteFileBytes(folder.Path() + "bad.ini",
                         "[Good]\r\nMapView=http://g.example/{z}/{x}/{y}.png\r\n"
                         "[Bad]\r\nMapView=http://b.example/{z}/{x}/{y}/{w}.png\r\n");
    std::vector<std::string> faults;
    EXPECT_EQ(1u, ReadSources(folder.Path() + "bad.ini", &faults).size());
    EXPECT_EQ(std::vector<std::string>{"[Bad]: Map view: The URL template names the unknown "
                                       "placeholder {w}."},
              faults);

    // A task keeps its own template and rules.
    test::WriteFileBytes(folder.Path() + "t.zav", "");
    std::vector<std::string> lines = ProjectSourceLines(full, 19);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    test::WriteFileBytes(folder.Path() + "t.zav", text);
    TileSource kept = full;
    kept.Templates = {"", "", full.Templates[2]};
    EXPECT_EQ(kept, ReadProjectSource(folder.Path() + "t.zav", 19));
    EXPECT_FALSE(ProjectSourceLines(std::nullopt, 19).size());

    // A project file made elsewhere passes the checks of every source: each attack is refused
    // with its reason, before any request could carry it.
    const std::pair<std::string, std::string> attacks[] = {
        {"Header1=Host: evil.example", "Header 1 names Host"},
        {"Header1=Content-Length: 0", "names Content-Length"},
        {"Header1=Transfer-Encoding: chunked", "names Transfer-Encoding"},
        {"Header1=Connection: close", "names Connection"},
        {"Header1=Proxy-Authorization: Basic eA==", "names Proxy-Authorization"},
        {"Header1=X-Key: a\x01b", "holds a line break or another control character"},
        {"UserAgent=Agent\x7f", "User-Agent"},
        {"Referer=http://r.example/\x1b[2J", "Referer"},
        {"Template=http://t.example/{z}/{x}/{y}.png?" + std::string(2100, 'a'), "longer than"},
        {"Template=http://t.example/{z}/{x}/{y} .png", "holds a blank"},
        {"Workers=99", "1 to 8 workers"},
    };
    for (const auto& [line, reason] : attacks) {
        const std::string urlTemplate = line.starts_with("Template=")
                                            ? ""
                                            : "Template=http://t.example/{z}/{x}/{y}.png\r\n";
        test::WriteFileBytes(folder.Path() + "a.zav",
                             "[Source]\r\nName=Attack\r\n" + urlTemplate + line + "\r\n");
        try {
            ReadProjectSource(folder.Path() + "a.zav", 17);
            ADD_FAILURE() << line << " was taken";
        } catch (const SourceFault& fault) {
            EXPECT_NE(fault.Message().find(reason), std::string::npos) << fault.Message();
            EXPECT_EQ(fault.Message().find("The source of the task " + folder.Path() + "a.zav"), 0u);
        }
    }
}

} // namespace
} // namespace quarrow
