<?php

declare(strict_types=1);

// For applications without Composer: maps the Karvex namespace to src/.
spl_autoload_register(static function (string $class): void {
    $prefix = 'Karvex\\';
    if (str_starts_with($class, $prefix)) {
        $file = __DIR__ . '/src/' . str_replace('\\', '/', substr($class, strlen($prefix))) . '.php';
        if (is_file($file)) {
            require $file;
        }
    }
});
