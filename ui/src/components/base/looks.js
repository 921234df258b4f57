// The colours of the banner look, written out whole so that the utility
// sheet's builder finds every class.
export const TONES = {
  blue: 'bg-blue-100 border-l-4 border-blue-500 text-blue-700',
  green: 'bg-green-100 border-l-4 border-green-500 text-green-700',
  red: 'bg-red-100 border-l-4 border-red-500 text-red-700',
  purple: 'bg-purple-100 border-l-4 border-purple-500 text-purple-700',
};
