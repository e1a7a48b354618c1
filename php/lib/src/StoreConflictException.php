<?php

declare(strict_types=1);

namespace Karvex;

/** Other requests kept changing one user's row; this call stored nothing. */
final class StoreConflictException extends StoreException
{
}
