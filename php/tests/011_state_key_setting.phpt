--TEST--
Brisalo: brisalo.state_key_file reaches the engine, wins over the environment, and every unusable key (as the karvex tool judges it) is logged at startup
--EXTENSIONS--
Brisalo
posix
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$dir = sys_get_temp_dir() . '/brisalo-key-' . getmypid();
@mkdir($dir);
$key = "$dir/state.key";
file_put_contents($key, "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
file_put_contents("$dir/malformed.key", "not a key\n");
file_put_contents("$dir/public.key", "RiverPineCloud42\n");
foreach (['state', 'malformed', 'public'] as $name) chmod("$dir/$name.key", 0600);
// The same key where others may read it, or anyone may write it.
foreach (['others' => 0644, 'anyone' => 0666] as $name => $mode) {
    copy($key, "$dir/$name.key");
    chmod("$dir/$name.key", $mode);
}
@unlink("$dir/fifo.key");
posix_mkfifo("$dir/fifo.key", 0600);

// One PHP process: its output, its phpinfo() rows of Brisalo and its log.
function run(?string $ini_key, ?string $env_key, string $code): array {
    global $dir;
    $log = "$dir/log";
    @unlink($log);
    $env = getenv();
    unset($env['KARVEX_STATE_KEY_FILE']);
    if ($env_key !== null) $env['KARVEX_STATE_KEY_FILE'] = $env_key;
    // proc_open leaves out empty variables: env(1) sets one.
    $args = $env_key === '' ? ['env', 'KARVEX_STATE_KEY_FILE='] : [];
    array_push($args, PHP_BINARY, '-n', '-d', 'extension=' . brisalo_module(), '-d', "error_log=$log");
    if ($ini_key !== null) array_push($args, '-d', "brisalo.state_key_file=$ini_key");
    $p = proc_open([...$args, '-r', $code], [1 => ['pipe', 'w']], $pipes, null, $env);
    $r = [$pipes[1]]; $w = $e = null;
    if (stream_select($r, $w, $e, 20) === 0) { proc_terminate($p, 9); return ['hung', '']; }
    $out = trim(stream_get_contents($pipes[1]));
    proc_close($p);
    $logged = is_file($log) ? file_get_contents($log) : '';
    return [$out, preg_replace('/^\[[^\]]*\] /m', '', trim($logged))];
}
$enrol = 'echo Brisalo_SeedEnv(2, "SN0001", "' . SEED_HEX . '", $t), "\n", $t ?? "";';
$info = '$r = new ReflectionExtension("Brisalo"); ob_start(); $r->info();
         preg_match_all("/^State key.*$/m", ob_get_clean(), $m); echo implode("\n", $m[0]);';

// The setting wins over the environment; the token it seals opens only
// under that key.
[$out, $log] = run($key, "$dir/malformed.key", $enrol);
[$rc, $token] = explode("\n", $out);
echo "ini key: $rc, log: '", $log, "'\n";
echo str_replace($dir, 'DIR', run($key, null, $info)[0]), "\n";
$verify = 'echo dechex(Brisalo_VerifyPwd("' . $token . '", 2, "000000", $t));';
echo "opened under the same key from the environment: ", run(null, $key, $verify)[0], "\n";
echo "opened under the default: ", run(null, null, $verify)[0], "\n";

// The built-in default and every unusable file: one line each in the log,
// never a hang, never the key.
foreach (['default' => null, 'missing' => "$dir/none.key", 'malformed' => "$dir/malformed.key",
          'FIFO' => "$dir/fifo.key", '0644' => "$dir/others.key", '0666' => "$dir/anyone.key",
          'built-in key in the file' => "$dir/public.key"] as $name => $path) {
    [$out, $log] = run($path, null, $enrol . ' echo "\n"; ' . $info);
    $lines = explode("\n", $out);
    echo "$name: rc ", dechex((int)$lines[0]), ", log: ", str_replace($dir, 'DIR', $log), "\n  ",
         str_replace($dir, 'DIR', implode("\n  ", array_slice($lines, -2))), "\n";
}
[$out, $log] = run(null, '', $enrol . ' echo "\n"; ' . $info);
echo "empty variable: rc ", dechex((int)$out), ", log: ", $log, "\n";
echo str_contains(run($key, null, $info)[0], '0f1e2d3c') ? "key shown\n" : "key never shown\n";
?>
--EXPECT--
ini key: 0, log: ''
State key => DIR/state.key
State key status => usable
opened under the same key from the environment: f00007
opened under the default: f00001
default: rc 0, log: Brisalo: the built-in default state key is in use; it is public, so token data sealed under it keeps no secret: set brisalo.state_key_file
  State key => built-in default (not secret)
  State key status => usable, but public
missing: rc f00001, log: Brisalo: state key file DIR/none.key cannot be used (not found); every token call fails with 0xF00001
  State key => DIR/none.key
  State key status => unusable: not found
malformed: rc f00001, log: Brisalo: state key file DIR/malformed.key cannot be used (expected 32 hexadecimal digits or 16 characters on each line); every token call fails with 0xF00001
  State key => DIR/malformed.key
  State key status => unusable: expected 32 hexadecimal digits or 16 characters on each line
FIFO: rc f00001, log: Brisalo: state key file DIR/fifo.key cannot be used (not a regular file); every token call fails with 0xF00001
  State key => DIR/fifo.key
  State key status => unusable: not a regular file
0644: rc f00001, log: Brisalo: state key file DIR/others.key cannot be used (readable by others); every token call fails with 0xF00001
  State key => DIR/others.key
  State key status => unusable: readable by others
0666: rc f00001, log: Brisalo: state key file DIR/anyone.key cannot be used (readable by others); every token call fails with 0xF00001
  State key => DIR/anyone.key
  State key status => unusable: readable by others
built-in key in the file: rc 0, log: Brisalo: state key file DIR/public.key holds the public built-in key; token data sealed under it keeps no secret: make a key with karvex keygen
  State key => DIR/public.key
  State key status => usable, but holds the public built-in key
empty variable: rc f00001, log: Brisalo: state key file (empty) cannot be used (KARVEX_STATE_KEY_FILE is set but empty); every token call fails with 0xF00001
key never shown
