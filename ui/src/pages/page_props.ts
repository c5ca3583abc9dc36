// What the frame hands to a page that links to other pages.
import type { PageKey } from '../lib/pages';

export interface PageProps {
  onNavigate: (page: PageKey) => void;
}
