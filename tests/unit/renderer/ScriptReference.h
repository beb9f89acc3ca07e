// The script engine as the reference for the shader text rewrites: the same regular
// expressions run through String.prototype.replace in V8, and the program library's
// whole text build written in script. Strings cross as escaped script literals, so
// any UTF-8 text arrives as the same code points. Main thread only.
#pragma once

#include "../ScriptTestHarness.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace renderer_test {

// A script string literal of UTF-8 text: every non-ASCII code point and every control
// character escaped (astral ones as surrogate pairs).
inline std::string jsString(const std::string& utf8) {
    std::string out = "\"";
    char buf[16];
    const auto byteAt = [&](size_t k) -> uint32_t {
        return k < utf8.size() ? (static_cast<unsigned char>(utf8[k]) & 0x3Fu) : 0u;
    };
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) {
            cp = ((c & 0x07u) << 18) | (byteAt(i + 1) << 12) | (byteAt(i + 2) << 6) | byteAt(i + 3);
            n = 4;
        } else if (c >= 0xE0) {
            cp = ((c & 0x0Fu) << 12) | (byteAt(i + 1) << 6) | byteAt(i + 2);
            n = 3;
        } else if (c >= 0xC0) {
            cp = ((c & 0x1Fu) << 6) | byteAt(i + 1);
            n = 2;
        }
        i += n;
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp >= 0x10000) {
            uint32_t v = cp - 0x10000;
            snprintf(buf, sizeof(buf), "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            out += buf;
        } else {
            snprintf(buf, sizeof(buf), "\\u%04x", cp);
            out += buf;
        }
    }
    return out + "\"";
}

// Installs __shaderRef in the script global: the patterns exactly as written for the
// native rewrites, and the program library's build (defines, macros, loops).
inline const char* shaderReferenceScript() {
    return R"JS(
var __shaderRef = {
  stripPrecision: function (s) {
    return s.replace(/precision\s+(lowp|mediump|highp).*?;/g, '').replace(/(lowp|mediump|highp)\s/g, '');
  },
  stripPrecisionQualifiers: function (s) {
    return s.replace(/precision\s+(lowp|mediump|highp)\s+float\s*?;/g, '').replace(/\s(lowp|mediump|highp)\s/g, ' ');
  },
  escape: function (name) { return name.replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&'); },
  replaceName: function (s, name, text) {
    return s.replace(new RegExp(__shaderRef.escape(name), 'g'), function () { return text; });
  },
  unrollLoops: function (s) {
    return s.replace(/#pragma for (\w+) in range\(\s*(\d+)\s*,\s*(\d+)\s*\)([\s\S]+?)#pragma endFor/g,
      function (all, v, begin, end, body) {
        var out = '';
        for (var i = parseInt(begin, 10); i < parseInt(end, 10); ++i) {
          out += body.replace(new RegExp('\\{' + v + '\\}', 'g'), String(i));
        }
        return out;
      });
  },
  // stack: [map, ...] lowest priority first; a map is [[name, kind, value], ...] with
  // kind 'b' (boolean), 'i' (signed), 'u' (unsigned) or 'f' (float).
  asUnsigned: function (kind, value) {
    if (kind === 'b') return value ? 1 : 0;
    if (kind === 'f') return Math.trunc(value) >>> 0;
    return value >>> 0;
  },
  byName: function (a, b) { return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0; },
  generateDefines: function (stack) {
    var seen = {}, text = '';
    for (var i = stack.length - 1; i >= 0; --i) {
      var entries = stack[i].slice().sort(__shaderRef.byName);
      for (var j = 0; j < entries.length; ++j) {
        var e = entries[j];
        if (seen.hasOwnProperty(e[0])) continue;
        seen[e[0]] = true;
        var valueText = e[1] === 'b' ? (e[2] ? '1' : '0') : String(__shaderRef.asUnsigned(e[1], e[2]));
        text += '#define ' + e[0] + ' ' + valueText + '\n';
      }
    }
    return text;
  },
  replaceMacroNums: function (s, stack) {
    var found = {};
    for (var i = stack.length - 1; i >= 0; --i) {
      for (var j = 0; j < stack[i].length; ++j) {
        var e = stack[i][j];
        if ((e[1] === 'i' || e[1] === 'u') && !found.hasOwnProperty(e[0])) found[e[0]] = String(e[2]);
      }
    }
    var names = Object.keys(found).sort();
    for (var k = 0; k < names.length; ++k) {
      if (names[k] !== '') s = __shaderRef.replaceName(s, names[k], found[names[k]]);
    }
    return s;
  },
  build: function (source, stack) {
    return __shaderRef.generateDefines(stack) + '\n' +
           __shaderRef.unrollLoops(__shaderRef.replaceMacroNums(__shaderRef.stripPrecision(source), stack));
  }
};
)JS";
}

}  // namespace renderer_test
