import { DownloadsPage } from '../pages/DownloadsPage';
import { FriendsPage } from '../pages/FriendsPage';
import { GamePage } from '../pages/GamePage';
import { LibraryPage } from '../pages/LibraryPage';
import { PlayerPage } from '../pages/PlayerPage';
import { SettingsPage } from '../pages/SettingsPage';
import { SignInPage } from '../pages/SignInPage';
import { isPlayerRoute, pageFor, routePath, routeQuery } from '../core/router';
import { SearchPage } from '../pages/SearchPage';
import { Sidebar } from './Sidebar';
import { paletteOpen, route, signedIn } from '../core/state';
import { CommandPalette } from './CommandPalette';
import { StorePage } from '../pages/StorePage';
import { TitleBar } from './TitleBar';
import { ToastStack } from '../components/ToastStack';
import { UpdateBanner } from './UpdateBanner';

export function PageRouter() {
  const page = pageFor(route.value);
  switch (page.name) {
    case 'search':
      return <SearchPage />;
    case 'game':
      return <GamePage slug={page.slug} />;
    case 'library':
      return <LibraryPage />;
    case 'downloads':
      return <DownloadsPage />;
    case 'friends':
      return <FriendsPage />;
    case 'settings':
      return <SettingsPage />;
    case 'login':
      return <SignInPage />;
    default:
      return <StorePage />;
  }
}

export function AppRoot() {
  const current = route.value;
  // A game's window shows the game alone, without the launcher's shell around it.
  if (isPlayerRoute(current)) return <PlayerPage query={routeQuery(current)} />;
  const path = routePath(current);
  return (
    <div class="shell" data-auth={signedIn.value ? '1' : '0'}>
      <TitleBar />
      <Sidebar />
      {/* Keyed by the path: a new page starts at the top, while a query change (filters) keeps
          the page and its scroll position. */}
      <main class="content" key={path}>
        <UpdateBanner />
        <PageRouter />
      </main>
      <ToastStack />
      {paletteOpen.value ? <CommandPalette /> : null}
    </div>
  );
}
