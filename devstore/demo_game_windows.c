/* quilmor-demo-game.exe: the demo game of the local store's Windows builds,
 * built with mingw-w64 and run by the launcher through Wine. A console
 * program: it prints what the launcher gave it, keeps a save in its
 * %APPDATA% (the game's Wine prefix) and a note in its own folder, so that a
 * person or a test can see where a Windows game's files go.
 *
 * Environment it understands besides the launcher's QUILMOR_* variables
 * (Wine passes the launcher's environment on):
 *   QUILMOR_DEMO_AUTOQUIT=N  end after N seconds (default 1)
 *   QUILMOR_DEMO_OUTPUT=FILE also write what it was given, as JSON, into FILE
 *   QUILMOR_DEMO_EXIT=CODE   end with this exit code (default 0)
 */
#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const char token_arg[] = "--quilmor-token=";

static const char* env_or_empty(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

/* The player token is a credential: shown only as its length. */
static void print_secret(const char* label, const char* secret) {
    printf("%s: %s (%u characters)\n", label, *secret ? "given" : "none", (unsigned)strlen(secret));
}

static void json_text(FILE* out, const char* text) {
    fputc('"', out);
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            fprintf(out, "\\%c", *p);
        } else if (*p < 0x20) {
            fprintf(out, "\\u%04x", *p);
        } else {
            fputc(*p, out);
        }
    }
    fputc('"', out);
}

/* The save counts the runs: the first start writes 1, the next 2, and so on,
 * so a save that survived an update is told from a new one. */
static int bump_save(char* save_path, size_t size) {
    const char* appdata = getenv("APPDATA");
    if (!appdata) return 0;
    char dir[MAX_PATH];
    snprintf(dir, sizeof dir, "%s\\QuilmorDemo", appdata);
    _mkdir(dir);
    snprintf(save_path, size, "%s\\save.txt", dir);
    int runs = 0;
    FILE* in = fopen(save_path, "r");
    if (in) {
        if (fscanf(in, "runs=%d", &runs) != 1) runs = 0;
        fclose(in);
    }
    ++runs;
    FILE* out = fopen(save_path, "w");
    if (!out) return 0;
    fprintf(out, "runs=%d\n", runs);
    fclose(out);
    return runs;
}

static void write_note(const char* game_id) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    char* slash = strrchr(path, '\\');
    if (!slash) return;
    strcpy(slash + 1, "last-run.txt");
    FILE* out = fopen(path, "w");
    if (!out) return;
    fprintf(out, "game=%s\n", game_id);
    fclose(out);
}

int main(int argc, char** argv) {
    const char* token = "";
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], token_arg, sizeof token_arg - 1) == 0) token = argv[i] + sizeof token_arg - 1;
    }
    const char* api = env_or_empty("QUILMOR_API");
    const char* game_id = env_or_empty("QUILMOR_GAME_ID");
    const char* username = env_or_empty("QUILMOR_USERNAME");
    const char* player_token = env_or_empty("QUILMOR_PLAYER_TOKEN");
    const char* game_key = env_or_empty("QUILMOR_GAME_KEY");

    printf("Quilmor demo game (Windows build)\n");
    printf("player: %s\n", *username ? username : "(signed out)");
    printf("game: %s\napi: %s\n", game_id, api);
    print_secret("player token", player_token);
    print_secret("token argument", token);

    char save_path[MAX_PATH] = "";
    const int runs = bump_save(save_path, sizeof save_path);
    printf("save: %s (run %d)\n", save_path, runs);
    write_note(game_id);

    const char* output = getenv("QUILMOR_DEMO_OUTPUT");
    if (output && *output) {
        FILE* out = fopen(output, "w");
        if (out) {
            fputs("{\"api\":", out);
            json_text(out, api);
            fputs(",\"gameId\":", out);
            json_text(out, game_id);
            fputs(",\"username\":", out);
            json_text(out, username);
            fputs(",\"playerToken\":", out);
            json_text(out, player_token);
            fputs(",\"gameKey\":", out);
            json_text(out, game_key);
            fputs(",\"tokenArg\":", out);
            json_text(out, token);
            fputs(",\"appdata\":", out);
            json_text(out, env_or_empty("APPDATA"));
            fprintf(out, ",\"runs\":%d}\n", runs);
            fclose(out);
        }
    }
    fflush(stdout);

    const char* seconds = getenv("QUILMOR_DEMO_AUTOQUIT");
    const double wait = seconds && *seconds ? atof(seconds) : 1.0;
    if (wait > 0) Sleep((DWORD)(wait * 1000));
    const char* code = getenv("QUILMOR_DEMO_EXIT");
    return code && *code ? atoi(code) : 0;
}
